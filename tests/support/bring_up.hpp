#pragma once
// What the bring-up, shutdown and App tests share: a sink that records progress, the stand-in
// service started by hand, and a list of the processes a test started, which are
// stopped whatever way the test ends.
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/credentials.hpp"
#include "host/probe.hpp"
#include "host/progress.hpp"
#include "platform/process.hpp"
#include "support/async.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace sf::test {

struct Step {
  std::string step;
  std::string detail;
  bool operator==(const Step&) const = default;
};

inline void PrintTo(const Step& s, std::ostream* os) { *os << s.step << ": " << s.detail; }

// Records what a bring-up reports; a report with a byte count is kept apart, as only downloads
// send counts.
struct ProgressLog {
  std::vector<Step> steps;
  bool counted = false;

  host::ProgressSink sink() {
    return [this](const host::Progress& p) {
      steps.push_back({p.step, p.detail});
      if (p.done || p.total) counted = true;
    };
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& s : steps) out.push_back(s.step);
    return out;
  }
};

// No such process any more, or only its zombie waiting to be collected.
inline bool process_gone(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const auto paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z' || stat[paren + 2] == 'X';
}

// The pid the stand-in's `up` keeps beside client.json under `config_home`.
inline std::optional<int> service_pid(const std::filesystem::path& config_home) {
  const std::string text = read_file(config_home / "sallowfen/up.pid");
  if (text.empty()) return std::nullopt;
  return std::stoi(text);
}

// When the process started (field 22 of /proc/PID/stat), which tells a process from a later one
// that got the same pid; empty when there is no such process.
inline std::string start_time(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos) return {};
  std::size_t at = paren + 2;
  for (int field = 3; field < 22 && at != std::string::npos; ++field) {
    at = stat.find(' ', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos) return {};
  return stat.substr(at, stat.find(' ', at) - at);
}

// Kills every process added to it when the test ends, unless it has ended and its pid may have
// been given to another, and collects those that are children of the test; the stand-in's own
// children die with the service.
class Processes {
 public:
  Processes() = default;
  Processes(const Processes&) = delete;
  Processes& operator=(const Processes&) = delete;
  ~Processes() {
    for (const auto& [pid, started] : processes_) {
      if (started.empty() || start_time(pid) != started) continue;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  void add(int pid) { processes_.emplace_back(pid, start_time(pid)); }

 private:
  std::vector<std::pair<int, std::string>> processes_;
};

inline std::optional<host::Connection> answering_service() {
  auto connection = run(host::read_credentials(host::Host{}));
  if (connection && run(host::probe_service(*connection))) return connection;
  return std::nullopt;
}

struct StartedService {
  int pid;
  host::Connection connection;
};

// Starts the installed tool's `up` in the test's HOME and waits until it answers.
inline std::optional<StartedService> start_service(const std::filesystem::path& home, Processes& processes) {
  platform::Command up{.program = home / ".local/bin/sallowfen", .args = {"up"}, .env = {}, .creation_flags = 0};
  auto spawned = platform::spawn(up, platform::Stdio::null(), platform::Stdio::null(), platform::Stdio::null());
  if (!spawned) return std::nullopt;
  const int pid = spawned->child.id();
  processes.add(pid);
  std::optional<host::Connection> connection;
  if (!wait_until([&] { return (connection = answering_service()).has_value(); })) return std::nullopt;
  return StartedService{pid, *connection};
}

}  // namespace sf::test
