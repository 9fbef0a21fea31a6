#pragma once
// Points SystemRoot at a temporary Windows folder whose System32/wsl.exe is the stand-in, with one
// distribution "Sallowfen" and a log of every call.
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace sf::test {

class WslStandin {
 public:
  WslStandin() : root_(make_temp_dir("sf-wsl")) {
    namespace fs = std::filesystem;
    fs::create_directories(root_ / "Windows/System32");
    fs::create_symlink(SF_SOURCE_DIR "/tests/standin/wsl/wsl.exe", root_ / "Windows/System32/wsl.exe");
    add_distribution("Sallowfen");
    ::setenv("SystemRoot", (root_ / "Windows").c_str(), 1);
    ::setenv("SF_WSL_LOG", log_path().c_str(), 1);
    ::unsetenv("SF_WSL_ROOT");
  }
  ~WslStandin() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  WslStandin(const WslStandin&) = delete;
  WslStandin& operator=(const WslStandin&) = delete;

  void add_distribution(const std::string& name) {
    std::filesystem::create_directories(root_ / "Windows/wsl-root" / name);
  }
  void remove_distribution(const std::string& name) { std::filesystem::remove_all(root_ / "Windows/wsl-root" / name); }

  std::filesystem::path home_of(const std::string& distribution, const std::string& user) const {
    return std::filesystem::canonical(root_ / "Windows/wsl-root" / distribution) / "home" / user;
  }
  std::filesystem::path windows_dir() const { return root_ / "Windows"; }
  std::filesystem::path log_path() const { return root_ / "wsl.log"; }

  // One entry per call: {"argv": [...], "WSL_UTF8": value or null}.
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(log_path()));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace sf::test
