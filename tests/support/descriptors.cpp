#include "support/descriptors.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "platform/file_handle.hpp"

extern char** environ;

namespace sf::test {
namespace {

struct Pipe {
  platform::FileHandle read;
  platform::FileHandle write;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  return {platform::FileHandle(fds[0]), platform::FileHandle(fds[1])};
}

}  // namespace

std::set<std::string> inherited_by_a_child() {
  // The child is `cat` between two pipes. posix_spawn returns while the kernel may still be
  // closing the child's close-on-exec descriptors; once `cat` echoes a byte it runs its own code,
  // and what it holds then is what it inherited.
  Pipe in = make_pipe();
  Pipe out = make_pipe();
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  pid_t child = 0;
  char* argv[] = {const_cast<char*>("cat"), nullptr};
  const int spawned = ::posix_spawn(&child, "/bin/cat", &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("no child process");
  in.read.reset();
  out.write.reset();

  char byte = 'x';
  const bool echoed = ::write(in.write.get(), &byte, 1) == 1 && ::read(out.read.get(), &byte, 1) == 1;
  std::set<std::string> found;
  std::error_code ec;
  if (echoed) {
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd", ec)) {
      const std::string number = fd.path().filename().string();
      if (std::stoi(number) <= STDERR_FILENO) continue;
      found.insert(number + " " + std::filesystem::read_symlink(fd.path(), ec).string());
      if (ec) break;
    }
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  if (!echoed) throw std::runtime_error("the child did not run");
  if (ec) throw std::runtime_error("the child's descriptors cannot be read: " + ec.message());
  return found;
}

}  // namespace sf::test
