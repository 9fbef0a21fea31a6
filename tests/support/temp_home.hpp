#pragma once
// A temporary HOME for one test: HOME and the XDG folders point inside it, and it is removed
// afterwards, so no test touches the machine's own user.
#include <filesystem>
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

// A fresh empty directory under the system's temporary directory, removed by the caller.
std::filesystem::path make_temp_dir(const std::string& prefix);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);

}  // namespace sf::test
