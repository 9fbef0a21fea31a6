#pragma once
// A server a test runs as a child process for its own lifetime, started on platform::spawn. Its
// standard input is a pipe this object holds open: a server that reads it to the end stops when
// the test process has gone, however it ended.
#include <chrono>
#include <functional>

#include "platform/process.hpp"

namespace sf::test {

class ChildServer {
 public:
  // Throws std::runtime_error when the program cannot be started.
  ChildServer(const platform::Command& command, platform::Stdio out, platform::Stdio err);
  ~ChildServer();
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;

  // The first number the server printed on its standard output (given as Stdio::pipe()). Throws
  // std::runtime_error when it printed none.
  int read_port();

  // Polls `ready` until it holds; false when the server exited or `limit` passed first.
  bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit);

  // Closes the standard input, sends SIGTERM and collects the server; once only.
  void stop();

  int pid() const { return child_.id(); }

 private:
  platform::Child child_;
  platform::FileHandle lifeline_;
  platform::FileHandle stdout_pipe_;
  bool running_ = false;
};

// Whether the process `pid` has ended: it is gone, or a zombie left to whoever adopted it.
bool process_ended(int pid);

}  // namespace sf::test
