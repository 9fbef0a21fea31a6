#include "support/standin.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/temp_home.hpp"

extern char** environ;

namespace sf::test {
namespace fs = std::filesystem;

namespace {

constexpr const char* release_host = "releases.sallowfen.test";
constexpr const char* tool_asset = "sallowfen-linux-x86_64";

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Writes next to the target and renames, so a reader never sees a partial file.
void replace_file(const fs::path& target, const std::string& content) {
  fs::create_directories(target.parent_path());
  fs::path tmp = target;
  tmp += ".tmp-" + std::to_string(::getpid());
  write_file(tmp, content);
  fs::rename(tmp, target);
}

std::string curlrc_quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void check_spawn(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string("release server: ") + what + " failed (" + std::to_string(rc) + ")");
}

}  // namespace

fs::path standin_dir() { return SF_STANDIN_DIR; }

std::string standin_version() {
  std::string v = trim(read_file(standin_dir() / "service-version"));
  if (v.empty()) throw std::runtime_error("no stand-in service version in " + standin_dir().string());
  return v;
}

ReleaseServer::ReleaseServer(fs::path home, ReleaseFaults faults)
    : home_(std::move(home)), state_(make_temp_dir("sf-release")), faults_(faults) {
  write_switches();
  const fs::path port_file = state_ / "port";
  const fs::path err_file = state_ / "server.err";

  std::vector<std::string> args = {
      "python3",
      (fs::path(SF_SOURCE_DIR) / "tests/standin/release/server.py").string(),
      "--root", (standin_dir() / "release").string(),
      "--version", standin_version(),
      "--pki", (standin_dir() / "pki").string(),
      "--host", release_host,
      "--port-file", port_file.string(),
      "--switches", (state_ / "switches.json").string(),
      "--log", (state_ / "requests.log").string(),
      "--watch-stdin"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("release server: pipe failed");
  stdin_fd_ = fds[1];

  posix_spawn_file_actions_t actions;
  check_spawn(posix_spawn_file_actions_init(&actions), "file actions");
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Nothing of the test process but the three streams leaks into the server.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (rc != 0) {
    pid_ = -1;
    stop();
    check_spawn(rc, "starting python3");
  }

  // Making the test CA on first use takes a moment; a server that neither listens nor exits
  // within the bound is taken as broken.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::string text = trim(read_file(port_file));
    if (!text.empty()) {
      port_ = std::stoi(text);
      break;
    }
    int status = 0;
    bool exited = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (exited || std::chrono::steady_clock::now() > deadline) {
      if (exited) pid_ = -1;
      std::string err = read_file(err_file);
      stop();
      throw std::runtime_error("release server did not start: " + err);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  write_file(home_ / ".curlrc",
             "connect-to = " + curlrc_quote(std::string(release_host) + ":443:127.0.0.1:" + std::to_string(port_)) +
                 "\ncacert = " + curlrc_quote(ca_cert().string()) + "\n");
}

ReleaseServer::~ReleaseServer() { stop(); }

void ReleaseServer::stop() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  std::error_code ec;
  fs::remove_all(state_, ec);
}

fs::path ReleaseServer::ca_cert() const { return standin_dir() / "pki" / "ca.pem"; }

void ReleaseServer::tamper_installer() {
  faults_.tamper_installer = true;
  write_switches();
}

void ReleaseServer::fail_tool_download() {
  faults_.fail_tool_download = true;
  write_switches();
}

void ReleaseServer::set_faults(ReleaseFaults faults) {
  faults_ = faults;
  write_switches();
}

void ReleaseServer::write_switches() const {
  std::string missing = faults_.fail_tool_download ? std::string("\"") + tool_asset + "\"" : "";
  std::string tamper = faults_.tamper_installer ? "\"install.sh\"" : "";
  replace_file(state_ / "switches.json", "{\"missing\": [" + missing + "], \"tamper\": [" + tamper + "]}\n");
}

std::vector<std::string> ReleaseServer::requests() const {
  std::vector<std::string> lines;
  std::ifstream in(state_ / "requests.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void install_standin_tool(const fs::path& home) {
  const fs::path tool = standin_dir() / "release" / tool_asset;
  if (!fs::is_regular_file(tool)) throw std::runtime_error("the stand-in tool is not built: " + tool.string());
  const fs::path target = home / ".local/bin/sallowfen";
  fs::create_directories(target.parent_path());
  fs::path tmp = target;
  tmp += ".tmp-" + std::to_string(::getpid());
  fs::copy_file(tool, tmp, fs::copy_options::overwrite_existing);
  fs::permissions(tmp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  fs::rename(tmp, target);
}

void set_standin_switches(const fs::path& home, const std::string& json) {
  replace_file(home / ".sallowfen-standin/switches.json", json);
}

}  // namespace sf::test
