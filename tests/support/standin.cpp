/*
 * Runs the release server as a python3 child and wires curl to it. The constructor writes the
 * fault switches, starts server.py with paths under a fresh state directory, and polls the port
 * files the server writes. It then writes HOME's .curlrc so curl sends the release host to that
 * port and trusts the test CA. The fault setters rewrite switches.json while the server runs, and
 * requests() reads back the server's request log. stop() is shared by the destructor and the
 * failing constructor paths, and removes the state directory. Two helpers install the built tool
 * and replace its switches file.
 */
#include "support/standin.hpp"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include "platform/files.hpp"
#include "support/temp_home.hpp"

namespace sf::test {
namespace fs = std::filesystem;

namespace {

constexpr const char* release_host = "releases.sallowfen.test";
constexpr const char* tool_asset = "sallowfen-linux-x86_64";

// Strips only trailing newlines, carriage returns and spaces, so a port file ending in "\r\n"
// still goes to std::stoi cleanly; leading whitespace is kept.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Writes next to the target and renames, so a reader never sees a partial file.
void replace_file(const fs::path& target, const std::string& content) {
  fs::create_directories(target.parent_path());
  fs::path tmp = target;
  // The pid suffix keeps two test processes writing the same target from sharing a temporary name;
  // the rename then swaps the whole file in at once.
  tmp += ".tmp-" + std::to_string(::getpid());
  write_file(tmp, content);
  fs::rename(tmp, target);
}

// Escapes each quote and backslash for curl's config syntax: a"b becomes "a\"b" with the outer
// quotes added.
std::string curlrc_quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

fs::path standin_dir() { return SF_STANDIN_DIR; }

std::string standin_version() {
  // A missing file reads as empty text, so it throws the same way as an empty one.
  std::string v = trim(read_file(standin_dir() / "service-version"));
  if (v.empty()) throw std::runtime_error("no stand-in service version in " + standin_dir().string());
  return v;
}

ReleaseServer::ReleaseServer(fs::path home, ReleaseFaults faults)
    : home_(std::move(home)), state_(make_temp_dir("sf-release")), faults_(faults) {
  // Written before the server starts, so the file passed with --switches already holds the initial
  // faults.
  write_switches();
  const fs::path port_file = state_ / "port";
  const fs::path proxy_port_file = state_ / "proxy-port";
  const fs::path err_file = state_ / "server.err";

  platform::Command command{
      .program = "python3",
      .args = {(fs::path(SF_SOURCE_DIR) / "tests/standin/release/server.py").string(), "--root",
               (standin_dir() / "release").string(), "--version", standin_version(), "--pki",
               (standin_dir() / "pki").string(), "--host", release_host, "--port-file", port_file.string(),
               "--proxy-port-file", proxy_port_file.string(), "--switches", (state_ / "switches.json").string(),
               "--log", (state_ / "requests.log").string(), "--watch-stdin"},
      .env = {},
      .creation_flags = 0};
  // The server's error output goes here, so it can be quoted if the server never listens.
  auto err = platform::create_truncated(err_file);
  if (!err) throw std::runtime_error("release server: " + err.error().message());
  try {
    server_.emplace(command, platform::Stdio::null(), platform::Stdio::to_file(std::move(*err)));
  } catch (...) {
    // A throwing constructor runs no destructor, so the state directory has to be removed here.
    stop();
    throw;
  }

  // Making the test CA on first use takes a moment; a server that neither listens nor exits
  // within the bound is taken as broken.
  const bool listening = server_->wait_until(
      [&] {
        // Empty means the port file is not written yet; returning false keeps polling until the
        // bound.
        std::string text = trim(read_file(port_file));
        if (text.empty()) return false;
        // The proxy side's port is written first.
        port_ = std::stoi(text);
        proxy_port_ = std::stoi(trim(read_file(proxy_port_file)));
        return true;
      },
      std::chrono::seconds(60));
  if (!listening) {
    // Read before stop(), because stop() deletes the directory that holds this file.
    std::string text = read_file(err_file);
    stop();
    throw std::runtime_error("release server did not start: " + text);
  }

  write_file(home_ / ".curlrc",
             "connect-to = " + curlrc_quote(std::string(release_host) + ":443:127.0.0.1:" + std::to_string(port_)) +
                 "\ncacert = " + curlrc_quote(ca_cert().string()) + "\n");
}

ReleaseServer::~ReleaseServer() { stop(); }

void ReleaseServer::stop() {
  // The child is stopped before its directory is removed. remove_all's error is ignored, so a
  // second call finds nothing and does nothing.
  server_.reset();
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
  // Each list holds at most one name. With both faults on, the file is {"missing": [tool asset],
  // "tamper": ["install.sh"]}; with neither, both lists are empty.
  std::string missing = faults_.fail_tool_download ? std::string("\"") + tool_asset + "\"" : "";
  std::string tamper = faults_.tamper_installer ? "\"install.sh\"" : "";
  replace_file(state_ / "switches.json", "{\"missing\": [" + missing + "], \"tamper\": [" + tamper + "]}\n");
}

std::vector<std::string> ReleaseServer::requests() const {
  std::vector<std::string> lines;
  // A log the server has not created yet gives an empty list.
  std::ifstream in(state_ / "requests.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void install_standin_tool(const fs::path& home) {
  const fs::path tool = standin_dir() / "release" / tool_asset;
  // Checked before home is touched, so an unbuilt tool leaves no partial install.
  if (!fs::is_regular_file(tool)) throw std::runtime_error("the stand-in tool is not built: " + tool.string());
  const fs::path target = home / ".local/bin/sallowfen";
  fs::create_directories(target.parent_path());
  fs::path tmp = target;
  tmp += ".tmp-" + std::to_string(::getpid());
  fs::copy_file(tool, tmp, fs::copy_options::overwrite_existing);
  // Owner all, group and others read and execute, i.e. 0755. It is set on the temporary copy so
  // the renamed target never appears without its execute bits.
  fs::permissions(tmp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  fs::rename(tmp, target);
}

void set_standin_switches(const fs::path& home, const std::string& json) {
  replace_file(home / ".sallowfen-standin/switches.json", json);
}

}  // namespace sf::test
