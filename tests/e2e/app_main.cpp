// The desktop program as the end-to-end tests drive it: the product's desktop mode, built with
// the automation support WebKitWebDriver needs. The program runs in a child process, so that
// the status it ends with can be written to $SF_E2E_EXIT_FILE (WebKitWebDriver, which starts
// this process, keeps that status to itself).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop/desktop.hpp"
#include "platform/allocator.hpp"

int main() {
  sf::platform::tune_allocator();  // as the program's own entry does
  const char* exit_file = std::getenv("SF_E2E_EXIT_FILE");
  if (exit_file == nullptr) sf::desktop::run_desktop();

  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) sf::desktop::run_desktop();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  const std::string text = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                             : "signal " + std::to_string(WTERMSIG(status));
  if (FILE* f = std::fopen(exit_file, "w")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
