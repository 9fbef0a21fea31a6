#include "support/standin_service.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/standin.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace sf::test {
namespace fs = std::filesystem;

StandinService::StandinService(const fs::path& home) {
  install_standin_tool(home);
  const fs::path tool = home / ".local/bin/sallowfen";
  const fs::path log = home / "standin-up.log";
  const fs::path client_json = home / ".config/sallowfen/client.json";

  const std::string program = tool.string();
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) throw std::runtime_error("cannot open " + log.string());
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls from here on. The service gets SIGTERM when this process
    // ends, so a test that crashes leaves no service behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    ::closefrom(3);
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("up"), nullptr};
    ::execve(program.c_str(), argv, environ);
    ::_exit(127);
  }
  ::close(log_fd);
  if (pid_ < 0) throw std::runtime_error("cannot start " + program);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    // The tool writes client.json in one step, so a file that parses is complete.
    if (auto conn = host::parse_connection(read_file(client_json))) {
      connection_ = std::move(*conn);
      return;
    }
    int status = 0;
    const bool exited = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (exited) pid_ = -1;
    if (exited || std::chrono::steady_clock::now() > deadline) {
      stop();
      throw std::runtime_error("the stand-in service did not come up: " + read_file(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

StandinService::~StandinService() { stop(); }

void StandinService::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace sf::test
