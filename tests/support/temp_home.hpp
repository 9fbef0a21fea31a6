#pragma once
// A temporary HOME for one test: HOME and the XDG folders point inside it, and it is removed
// afterwards, so no test touches the machine's own user.
#include <filesystem>
#include <optional>
#include <string>

namespace sf::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
};

// An environment variable set (or, given nothing, unset) for a scope, and put back as it was
// after: a folder a test points it at is gone once the test ends.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> before_;
};

// A fresh empty directory under the system's temporary directory, removed by the caller.
std::filesystem::path make_temp_dir(const std::string& prefix);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);

}  // namespace sf::test
