#include "support/child_server.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <sys/wait.h>

#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace sf::test {

ChildServer::ChildServer(const platform::Command& command, platform::Stdio out, platform::Stdio err) {
  auto spawned = platform::spawn(command, platform::Stdio::pipe(), std::move(out), std::move(err));
  if (!spawned) throw std::runtime_error("cannot start " + command.program.string() + ": " + spawned.error().message());
  child_ = std::move(spawned->child);
  lifeline_ = std::move(spawned->stdin_pipe);
  stdout_pipe_ = std::move(spawned->stdout_pipe);
  running_ = true;
}

ChildServer::~ChildServer() { stop(); }

int ChildServer::read_port() {
  FILE* out = stdout_pipe_.valid() ? ::fdopen(stdout_pipe_.release(), "r") : nullptr;
  int port = 0;
  const bool read = out != nullptr && std::fscanf(out, "%d", &port) == 1;
  if (out != nullptr) std::fclose(out);
  if (!read) {
    stop();
    throw std::runtime_error("the server printed no port");
  }
  return port;
}

bool ChildServer::wait_until(const std::function<bool()>& ready, std::chrono::seconds limit) {
  bool exited = false;
  const bool over = test::wait_until(
      [&] {
        if (ready()) return true;
        const auto status = platform::try_wait(child_);
        exited = !status || status->has_value();
        return exited;
      },
      limit);
  return over && !exited;
}

void ChildServer::stop() {
  if (!running_) return;
  running_ = false;
  lifeline_.reset();
  if (child_.status()) return;
  ::kill(child_.id(), SIGTERM);
  while (::waitpid(child_.id(), nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool process_ended(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  return stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z";
}

}  // namespace sf::test
