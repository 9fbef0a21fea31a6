#include "support/http_fixture.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

extern char** environ;

namespace sf::test {

HttpFixture::HttpFixture() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0 || ::pipe2(lifeline_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, lifeline_[0], 0);
  const std::string script = std::string(SF_SOURCE_DIR) + "/tests/support/http_fixture.py";
  const char* argv[] = {"python3", script.c_str(), nullptr};
  const int rc = posix_spawnp(&pid_, "python3", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  ::close(lifeline_[0]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot start the HTTP fixture");
  }
  FILE* out = ::fdopen(fds[0], "r");
  if (out == nullptr || std::fscanf(out, "%d", &port_) != 1) {
    if (out != nullptr) std::fclose(out);
    throw std::runtime_error("the HTTP fixture printed no port");
  }
  std::fclose(out);
}

HttpFixture::~HttpFixture() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(lifeline_[1]);
}

std::string HttpFixture::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace sf::test
