#pragma once
// Points SystemRoot at a temporary Windows folder whose System32/wsl.exe is the stand-in, with one
// distribution "Sallowfen" and a log of every call; on request also the stand-in powershell.exe
// where Windows keeps it. The variables are put back as they were when it goes.
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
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
    env_.set("SystemRoot", (root_ / "Windows").string());
    env_.set("SF_WSL_LOG", log_path().string());
    env_.set("SF_WSL_ROOT", std::nullopt);
    env_.set("SF_POWERSHELL_MODE", std::nullopt);
    env_.set("SF_POWERSHELL_LOG", powershell_log_path().string());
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
  std::filesystem::path powershell_log_path() const { return root_ / "powershell.log"; }

  // WSL stays off until `wsl.exe --install --no-distribution` runs.
  void turn_off() { write_file(windows_dir() / "wsl-off", ""); }
  bool is_on() const { return !std::filesystem::exists(windows_dir() / "wsl-off"); }

  // System32/WindowsPowerShell/v1.0/powershell.exe, answering the elevation as `mode` says:
  // "accept", "refuse" or "needs-restart".
  void add_powershell(const std::string& mode) {
    const auto dir = windows_dir() / "System32/WindowsPowerShell/v1.0";
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(SF_SOURCE_DIR "/tests/standin/powershell/powershell.exe", dir / "powershell.exe");
    env_.set("SF_POWERSHELL_MODE", mode);
  }

  // One entry per call: {"argv": [...], "WSL_UTF8": value or null}.
  std::vector<nlohmann::json> calls() const { return read_log(log_path()); }
  // Only the arguments of each call.
  std::vector<nlohmann::json> argvs() const {
    std::vector<nlohmann::json> out;
    for (const auto& call : calls()) out.push_back(call["argv"]);
    return out;
  }
  // One entry per powershell.exe call: {"argv": [...]}.
  std::vector<nlohmann::json> powershell_calls() const { return read_log(powershell_log_path()); }

 private:
  static std::vector<nlohmann::json> read_log(const std::filesystem::path& path) {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(path));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  std::filesystem::path root_;
  EnvScope env_;  // put back before the folder goes
};

}  // namespace sf::test
