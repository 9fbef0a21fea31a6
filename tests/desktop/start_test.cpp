// The program's start, run as a child on the test's display: what the commands work with is built
// on a thread of its own while the window opens, and a failure there ends the process with its
// error instead of leaving a program that shows nothing and never ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/temp_home.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace sf::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only keeps a broken start from hanging the test: the failing start ends within milliseconds.
constexpr auto end_limit = 120s;

struct Outcome {
  bool ended = false;
  int status = -1;  // the exit code, when it exited
  std::string err;
};

// Runs the program in `cwd` with the test's environment, bounded by `end_limit`.
Outcome run_program(const fs::path& cwd) {
  const fs::path err_file = cwd / "stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  std::string exe = SF_DESKTOP_EXE;
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + exe);

  Outcome out;
  int status = 0;
  out.ended = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, end_limit, 50ms);
  if (!out.ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    out.status = WEXITSTATUS(status);
  }
  out.err = read_file(err_file);
  return out;
}

TEST(Start, AFailureBeforeTheHttpClientIsMadeEndsTheProcessWithTheError) {
  const TempHome home;
  // No HOME and no temporary folder: the start-up finds no folder for the application's data, and
  // that throws before the HTTP client is made. What the engine keeps goes under the test's folder
  // (absolute XDG folders; the data folder, relative, is ignored by the program and taken from the
  // working folder by GLib).
  const fs::path not_a_folder = home.path() / "not-a-folder";
  write_file(not_a_folder, "");
  fs::create_directories(home.path() / "run");
  fs::permissions(home.path() / "run", fs::perms::owner_all);
  EnvScope env;
  env.set("HOME", "");
  env.set("XDG_DATA_HOME", "data");
  env.set("XDG_STATE_HOME", (home.path() / ".local/state").string());
  env.set("XDG_RUNTIME_DIR", (home.path() / "run").string());
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) env.set(name, not_a_folder.string());

  const Outcome run = run_program(home.path());
  ASSERT_TRUE(run.ended) << "the program neither opened a working window nor ended; stderr:\n" << run.err;
  EXPECT_EQ(run.status, 101) << run.err;
  // The start's own words, and the cause after them.
  const std::string words = "Sallowfen Desktop starts: ";
  const auto at = run.err.find(words);
  ASSERT_NE(at, std::string::npos) << run.err;
  const auto cause = run.err.substr(at + words.size(), run.err.find('\n', at) - at - words.size());
  EXPECT_FALSE(cause.empty()) << run.err;
}

}  // namespace
}  // namespace sf::test
