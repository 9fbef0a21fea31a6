#include "fixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

extern char** environ;

namespace sf::test {

SelfTestFixture::SelfTestFixture() {
  int out[2];
  int in[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  lifeline_ = in[1];
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  const std::string script = std::string(SF_SOURCE_DIR) + "/tests/selftest/fixture.py";
  const char* argv[] = {SF_PYTHON3, script.c_str(), nullptr};
  const int rc = posix_spawn(&pid_, SF_PYTHON3, &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(in[0]);
  if (rc != 0) {
    ::close(out[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start fixture.py");
  }
  FILE* port = ::fdopen(out[0], "r");
  const bool read = port != nullptr && std::fscanf(port, "%d", &port_) == 1;
  if (port != nullptr) std::fclose(port);
  if (!read) {
    ::close(lifeline_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("fixture.py printed no port");
  }
}

SelfTestFixture::~SelfTestFixture() {
  ::close(lifeline_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace sf::test
