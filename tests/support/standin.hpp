#pragma once
// The stand-in service and its release server, as the integration tests use them: a loopback
// HTTPS release server that a guest's plain curl reaches under the pinned host name, the built
// stand-in tool, and the tool's fault switches.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_server.hpp"

namespace sf::test {

// The build's stand-in directory: release/ (install.sh, the tool and its .sha256), pins.json for
// stand-in pins, and the test CA once made.
std::filesystem::path standin_dir();

// The release version the stand-in tool reports and the release server publishes.
std::string standin_version();

struct ReleaseFaults {
  bool tamper_installer = false;    // install.sh served with bytes other than the pinned ones
  bool fail_tool_download = false;  // the tool answers 404
};

// Runs tests/standin/release/server.py for the lifetime of the object. The constructor waits
// until it listens and writes home/.curlrc so that curl, run with that HOME, connects to it for
// the release host and trusts its CA. Throws std::runtime_error when the server does not start.
class ReleaseServer {
 public:
  explicit ReleaseServer(std::filesystem::path home, ReleaseFaults faults = {});
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  int port() const { return port_; }
  // The plain-HTTP side, for http_proxy and https_proxy: it serves http://<release host>/ from the
  // same files, and tunnels every CONNECT to the HTTPS side.
  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(proxy_port_); }
  std::filesystem::path ca_cert() const;

  // Take effect from the next request on.
  void tamper_installer();
  void fail_tool_download();
  void set_faults(ReleaseFaults faults);

  // The requests served so far, one "METHOD path status" line each, oldest first.
  std::vector<std::string> requests() const;

 private:
  void write_switches() const;
  void stop();

  std::filesystem::path home_;
  std::filesystem::path state_;  // port, switches, request log and server output
  ReleaseFaults faults_;
  std::optional<ChildServer> server_;  // it stops when its standard input closes, even if the test dies
  int port_ = 0;
  int proxy_port_ = 0;
};

// Copies the built tool to home/.local/bin/sallowfen (mode 0755), for tests that start with the
// tool already installed.
void install_standin_tool(const std::filesystem::path& home);

// Replaces home/.sallowfen-standin/switches.json in one step.
void set_standin_switches(const std::filesystem::path& home, const std::string& json);

}  // namespace sf::test
