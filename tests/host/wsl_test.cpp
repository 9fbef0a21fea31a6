/*
 * Checks the WSL runner against the test wsl.exe in a temporary home. It covers how wsl.exe's path
 * follows SystemRoot, the environment and creation flags given to it, and how scripts run inside
 * the Sallowfen distribution as the sallowfen user in that user's home. It also covers how output
 * is decoded from UTF-16 or stripped of NUL bytes, and how a failure becomes a FailedError with
 * the exit status and raw output, or an IoError when wsl.exe cannot start. The last tests check
 * the test wsl.exe itself: terminating ends every process of the distribution, and an unknown
 * distribution fails.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "host/guest.hpp"
#include "host/wsl/runner.hpp"
#include "platform/process.hpp"
#include "support/async.hpp"
#include "support/temp_home.hpp"
#include "support/wsl_standin.hpp"

namespace sf::host {
namespace {

namespace fs = std::filesystem;

// The prefix of every guest call: the Sallowfen distribution, the sallowfen user, start in ~, and
// -e to run sh directly. The script is appended as the single argument after -c.
const std::vector<std::string> in_distribution = {"-d", "Sallowfen", "-u", "sallowfen", "--cd", "~", "-e", "sh", "-c"};

std::vector<std::string> guest_sh(const std::string& script) {
  auto args = in_distribution;
  args.push_back(script);
  return args;
}

// A trailing backslash is not doubled, a trailing slash is kept with a backslash added after it,
// and a UNC root is accepted. "C:" (drive-relative), "Windows" (relative) and "\Windows" (no
// drive) all fall back.
TEST(WslExePathTest, FollowsSystemRoot) {
  const struct {
    const char* system_root;  // nullptr: unset
    std::string text;
  } cases[] = {
      {nullptr, "C:\\Windows\\System32\\wsl.exe"},
      {"D:\\Win", "D:\\Win\\System32\\wsl.exe"},
      {"D:\\Win\\", "D:\\Win\\System32\\wsl.exe"},
      {"D:\\Win/", "D:\\Win/System32\\wsl.exe"},
      {"\\\\server\\win", "\\\\server\\win\\System32\\wsl.exe"},
      // Never relative to the working directory: empty or relative means C:\Windows.
      {"C:", "C:\\Windows\\System32\\wsl.exe"},
      {"", "C:\\Windows\\System32\\wsl.exe"},
      {"Windows", "C:\\Windows\\System32\\wsl.exe"},
      {"\\Windows", "C:\\Windows\\System32\\wsl.exe"},
  };
  for (const auto& c : cases) {
    const test::ScopedEnv system_root("SystemRoot",
                                      c.system_root ? std::optional<std::string>(c.system_root) : std::nullopt);
    EXPECT_EQ(wsl_exe_windows_text(), c.text) << (c.system_root ? c.system_root : "(unset)");
  }
}

// wsl_exe_path joins as a path, so "/x/Windows/" gives one separator before System32. A relative
// value falls back, and the fallback is built the same way, so the comparison holds on either
// platform.
TEST(WslExePathTest, IsJoinedWithThePlatformSeparator) {
  const fs::path fallback = fs::path("C:\\Windows") / "System32" / "wsl.exe";
  const struct {
    std::optional<std::string> system_root;
    fs::path path;
  } cases[] = {
      {std::nullopt, fallback},
      {"/x/Windows/", "/x/Windows/System32/wsl.exe"},
      {"", fallback},
      {"x/Windows", fallback},
  };
  for (const auto& c : cases) {
    const test::ScopedEnv system_root("SystemRoot", c.system_root);
    EXPECT_EQ(wsl_exe_path(), c.path) << c.system_root.value_or("(unset)");
  }
}

// WSL_UTF8 is set to 1 even when the environment says 0, and args stay empty for callers to append
// to. Once APPIMAGE is set, the env gains APPIMAGE and LD_PRELOAD entries without a value.
TEST(WslCommandTest, SetsWslUtf8AndIsSanitized) {
  test::TempHome home;
  const test::ScopedEnv system_root("SystemRoot", "/x/Windows");
  const test::ScopedEnv utf8("WSL_UTF8", "0");
  auto cmd = wsl_command();
  EXPECT_EQ(cmd.program, fs::path("/x/Windows/System32/wsl.exe"));
  EXPECT_TRUE(cmd.args.empty());
  EXPECT_EQ(cmd.env, (decltype(cmd.env){{"WSL_UTF8", "1"}}));
  EXPECT_EQ(cmd.creation_flags, platform::CREATE_NO_WINDOW);

  const test::ScopedEnv appimage("APPIMAGE", "x");
  cmd = wsl_command();
  EXPECT_EQ(cmd.env.at("WSL_UTF8"), "1");
  EXPECT_EQ(cmd.env.at("APPIMAGE"), std::nullopt);
  EXPECT_EQ(cmd.env.at("LD_PRELOAD"), std::nullopt);
}

TEST(WslGuestTest, RunInGuestRunsTheScriptInTheUsersHome) {
  test::TempHome home;
  test::WslStandin wsl;
  // Prints the working directory, HOME and USER, and writes a text with a single quote to stderr.
  // The quote checks that the script is passed unescaped, and stderr must not reach the returned
  // output.
  const std::string script = "printf '%s|%s|%s\\n' \"$(pwd)\" \"$HOME\" \"$USER\"; printf \"it's\" >&2";
  auto out = test::run(run_in_guest(Host{HostKind::wsl, home.path()}, "checking sallowfen", script));
  ASSERT_TRUE(out.ok()) << display(out.error());
  const std::string user_home = wsl.home_of("Sallowfen", "sallowfen").string();
  EXPECT_EQ(*out, user_home + "|" + user_home + "|sallowfen\n");

  const auto calls = wsl.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The argv is the fixed prefix followed by the script exactly as written.
  EXPECT_EQ(calls[0]["argv"].get<std::vector<std::string>>(), guest_sh(script));
  EXPECT_EQ(calls[0]["WSL_UTF8"], "1");
}

// stdout " a" and stderr "b\n" are joined, stdout first, then trimmed to "ab" in the message.
TEST(WslGuestTest, RunInGuestFailureIsTrimmed) {
  test::TempHome home;
  test::WslStandin wsl;
  auto out = test::run(run_in_guest(Host{HostKind::wsl, home.path()}, "installing sallowfen",
                                    "printf ' a'; printf 'b\\n' >&2; exit 4"));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(display(out.error()), "installing sallowfen failed (exit code: 4): ab");
}

// The test wsl.exe answers in UTF-16, yet the result is plain text with its \r\n kept.
TEST(RunWslTest, OwnMessagesInUtf16AreDecodedToText) {
  test::TempHome home;
  test::WslStandin wsl;
  const test::ScopedEnv utf16("SF_WSL_UTF16", "1");
  auto out = test::run(run_wsl({"--list", "--quiet"}, "listing WSL distributions"));
  ASSERT_TRUE(out.ok()) << display(out.error());
  EXPECT_EQ(*out, "Sallowfen\r\n");
  EXPECT_EQ(wsl.calls().at(0)["WSL_UTF8"], "1");
}

// NUL bytes scattered through UTF-8 output are dropped without splitting the two-byte character.
// The listing puts the added distribution before Sallowfen.
TEST(RunWslTest, NulsBetweenUtf8TextAreRemoved) {
  test::TempHome home;
  test::WslStandin wsl;
  wsl.add_distribution("D\xC3\xA9" "bian");
  const test::ScopedEnv nuls("SF_WSL_NULS", "1");
  auto out = test::run(run_wsl({"--list", "--quiet"}, "listing WSL distributions"));
  ASSERT_TRUE(out.ok()) << display(out.error());
  EXPECT_EQ(*out, "D\xC3\xA9" "bian\r\nSallowfen\r\n");
}

// On success only stdout comes back, untrimmed, with NUL bytes removed: "a\0b\r\n\0" gives
// "ab\r\n".
TEST(RunWslTest, SuccessYieldsStandardOutputOnly) {
  test::TempHome home;
  test::WslStandin wsl;
  const struct {
    std::string script;
    std::string out;
  } cases[] = {
      {"printf ' out\\r\\n'; printf err >&2", " out\r\n"},
      {"printf err >&2", ""},
      {"printf 'a\\0b\\r\\n\\0'", "ab\r\n"},
  };
  for (const auto& c : cases) {
    auto out = test::run(run_wsl(guest_sh(c.script), "setting up the distribution"));
    ASSERT_TRUE(out.ok()) << display(out.error());
    EXPECT_EQ(*out, c.out) << c.script;
  }
}

// On failure run_wsl keeps the output as is apart from NULs: " a" plus "b\0\n" gives " ab\n",
// hence two spaces after the colon. Output of 5000 bytes is kept whole.
TEST(RunWslTest, FailureOutputIsNeitherTrimmedNorCut) {
  test::TempHome home;
  test::WslStandin wsl;
  auto out = test::run(run_wsl(guest_sh("printf ' a'; printf 'b\\0\\n' >&2; exit 1"), "importing the distribution"));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(display(out.error()), "importing the distribution failed (exit code: 1):  ab\n");

  out = test::run(run_wsl(guest_sh("printf '%5000s' '' | tr ' ' x; exit 2"), "importing the distribution"));
  ASSERT_FALSE(out.ok());
  ASSERT_TRUE(std::holds_alternative<FailedError>(out.error()));
  EXPECT_EQ(std::get<FailedError>(out.error()).output, std::string(5000, 'x'));
  EXPECT_EQ(std::get<FailedError>(out.error()).status, "exit code: 2");
}

// An exit code from wsl.exe itself, before any guest runs, becomes a FailedError with the label as
// what and "exit code: 5" as status.
TEST(RunWslTest, ExitCodeOfWslItself) {
  test::TempHome home;
  test::WslStandin wsl;
  const test::ScopedEnv exit_code("SF_WSL_EXIT", "5");
  auto out = test::run(run_wsl({"--status"}, "checking WSL"));
  ASSERT_FALSE(out.ok());
  ASSERT_TRUE(std::holds_alternative<FailedError>(out.error()));
  EXPECT_EQ(std::get<FailedError>(out.error()).what, "checking WSL");
  EXPECT_EQ(std::get<FailedError>(out.error()).status, "exit code: 5");
}

// SystemRoot points at a missing folder, so the spawn fails and the result is an IoError carrying
// ENOENT, shown as label, colon and the error's message.
TEST(RunWslTest, MissingWslExeIsAnIoError) {
  test::TempHome home;
  const test::ScopedEnv system_root("SystemRoot", (home.path() / "NoWindows").string());
  auto out = test::run(run_wsl({"--status"}, "checking WSL"));
  ASSERT_FALSE(out.ok());
  ASSERT_TRUE(std::holds_alternative<IoError>(out.error())) << display(out.error());
  const auto& io = std::get<IoError>(out.error());
  EXPECT_EQ(io.cause, std::errc::no_such_file_or_directory);
  EXPECT_EQ(display(out.error()), "checking WSL: " + io.cause.message());
}

// A process that is gone or a zombie (nobody may reap it in a container).
bool alive(int pid) {
  // A missing stat file means the process is gone and counts as not alive.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter follows the last ')' and a space, because the command name in parentheses may
  // itself contain ')' or spaces.
  const auto close = line.rfind(')');
  // A zombie ('Z') counts as not alive, since in a container nothing may ever reap it.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(WslStandinTest, TerminateEndsEveryProcessOfTheDistribution) {
  test::TempHome home;
  test::WslStandin wsl;
  // The guest shell starts sleep in the background, prints its pid and waits, so the shell and the
  // sleep both belong to the distribution.
  auto cmd = guest_command(Host{HostKind::wsl, home.path()}, "sleep 60 >/dev/null & echo $!; wait");
  auto spawned = platform::spawn(cmd, platform::Stdio::null(), platform::Stdio::pipe(), platform::Stdio::null());
  ASSERT_TRUE(spawned.ok()) << spawned.error().message();
  std::string line;
  char c = 0;
  while (::read(spawned->stdout_pipe.get(), &c, 1) == 1 && c != '\n') line += c;
  const int background = std::stoi(line);
  ASSERT_TRUE(alive(background));

  auto out = test::run(run_wsl({"--terminate", "Sallowfen"}, "stopping the distribution"));
  ASSERT_TRUE(out.ok()) << display(out.error());
  // The terminate ends the background sleep, and the waiting shell ends too, with a status that is
  // not success.
  EXPECT_FALSE(alive(background));
  auto status = test::run(platform::wait(spawned->child));
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(succeeded(*status));
}

TEST(WslStandinTest, UnknownDistributionFails) {
  test::TempHome home;
  test::WslStandin wsl;
  wsl.remove_distribution("Sallowfen");
  // A removed distribution makes the guest call fail with a FailedError whose output carries the
  // test wsl.exe's message for an unknown name.
  auto out = test::run(run_in_guest(Host{HostKind::wsl, home.path()}, "checking sallowfen", "true"));
  ASSERT_FALSE(out.ok());
  ASSERT_TRUE(std::holds_alternative<FailedError>(out.error())) << display(out.error());
  EXPECT_NE(std::get<FailedError>(out.error()).output.find("There is no distribution with the supplied name."),
            std::string::npos);
}

}  // namespace
}  // namespace sf::host
