#pragma once
// What keeps a test to its own temporary folders: a temporary HOME, environment variables set for
// a scope, fresh temporary directories.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sf::test {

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

// Variables set or unset one after another for a scope, and put back in the reverse order when it
// ends, so that a variable set twice ends as it was before the first.
class EnvScope {
 public:
  EnvScope() = default;
  ~EnvScope();
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

  void set(std::string name, const std::optional<std::string>& value);

 private:
  std::vector<std::unique_ptr<ScopedEnv>> kept_;
};

// A temporary HOME for one test: HOME and the XDG folders point inside it, and it is removed
// afterwards, so no test touches the machine's own user. The variables are put back as they were,
// so a test after it in the same process finds no HOME that is gone.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
  EnvScope env_;
};

// A fresh empty directory under the system's temporary directory, removed by the caller.
std::filesystem::path make_temp_dir(const std::string& prefix);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);

}  // namespace sf::test
