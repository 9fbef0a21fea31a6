#include "support/descriptors.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace sf::test {

std::set<std::string> inherited_by_a_child() {
  pid_t child = 0;
  char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
  // Returns once the child runs the new program, with what it inherited.
  if (::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ) != 0)
    throw std::runtime_error("no child process");
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd", ec)) {
    const std::string number = fd.path().filename().string();
    if (std::stoi(number) <= STDERR_FILENO) continue;
    out.insert(number + " " + std::filesystem::read_symlink(fd.path(), ec).string());
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  if (ec) throw std::runtime_error("the child's descriptors cannot be read: " + ec.message());
  return out;
}

}  // namespace sf::test
