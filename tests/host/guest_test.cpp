/*
 * Exercises how commands are built and run inside the guest for each host kind. guest_command
 * builds the program and arguments for native sh, wsl.exe or limactl shell. sanitize_command fixes
 * the creation flags, and only when APPIMAGE is present in the environment it blanks the listed
 * bundle variables. run_in_guest spawns the result and turns standard output or the exit status
 * into a Result. Most tests run real sh on the host through run_native, and each first creates a
 * TempHome.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "host/guest.hpp"
#include "host/lima/paths.hpp"
#include "host/wsl/runner.hpp"
#include "pins/pins.hpp"
#include "support/async.hpp"
#include "support/temp_home.hpp"

namespace sf::host {
namespace {

namespace fs = std::filesystem;

// These are the exact variables sanitize_command removes when APPIMAGE is present. The count of 19
// is checked against the size of cmd.env after sanitizing.
constexpr std::array<const char*, 19> appimage_variables = {
    "LD_LIBRARY_PATH", "LD_PRELOAD", "PYTHONHOME", "PYTHONPATH", "PERLLIB", "GSETTINGS_SCHEMA_DIR", "GTK_PATH",
    "GTK_EXE_PREFIX", "GTK_DATA_PREFIX", "GTK_IM_MODULE_FILE", "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR",
    "GIO_MODULE_DIR", "GIO_EXTRA_MODULES", "QT_PLUGIN_PATH", "APPDIR", "APPIMAGE", "OWD", "ARGV0"};

// Runs a script with the native Host under the label "checking sallowfen" and waits for it
// synchronously through test::run.
Result<std::string, HostError> run_native(const std::string& script) {
  return test::run(run_in_guest(Host{}, "checking sallowfen", script));
}

// Expects the run to fail with a FailedError. On success or any other error kind it records a test
// failure and returns a default FailedError, so callers can still compare its fields.
FailedError run_native_failing(const std::string& script) {
  auto r = run_native(script);
  EXPECT_FALSE(r.ok());
  if (r.ok()) return {};
  EXPECT_TRUE(std::holds_alternative<FailedError>(r.error())) << display(r.error());
  return std::holds_alternative<FailedError>(r.error()) ? std::get<FailedError>(r.error()) : FailedError{};
}

TEST(SanitizeCommandTest, CreationFlagsBecomeExactlyNoWindow) {
  test::TempHome home;
  platform::Command cmd;
  // The extra flag bit is dropped. The result is exactly CREATE_NO_WINDOW (0x08000000), not an OR
  // with what was already there.
  cmd.creation_flags = 0x00000010 | platform::CREATE_NO_WINDOW;
  sanitize_command(cmd);
  EXPECT_EQ(cmd.creation_flags, 0x08000000u);
}

TEST(SanitizeCommandTest, WithoutAppImageTheEnvironmentIsLeftAlone) {
  test::TempHome home;
  platform::Command cmd;
  cmd.env["PYTHONPATH"] = "/kept";
  sanitize_command(cmd);
  ASSERT_EQ(cmd.env.size(), 1u);
  EXPECT_EQ(cmd.env["PYTHONPATH"], "/kept");
}

TEST(SanitizeCommandTest, AppImageSetEvenEmptyRemovesTheVariablesIdempotently) {
  test::TempHome home;
  ::setenv("APPIMAGE", "", 1);
  // An APPIMAGE that is set but empty still counts as present. Each listed variable ends up mapped
  // to nullopt, which removes it, and a value the caller set, such as PYTHONPATH, is overridden
  // too.
  platform::Command cmd;
  cmd.env["PYTHONPATH"] = "/set/by/caller";
  sanitize_command(cmd);
  ASSERT_EQ(cmd.env.size(), appimage_variables.size());
  for (const char* name : appimage_variables) EXPECT_EQ(cmd.env.at(name), std::nullopt) << name;

  // A second pass over an already sanitized copy must leave every field equal.
  platform::Command twice = cmd;
  sanitize_command(twice);
  EXPECT_EQ(twice.env, cmd.env);
  EXPECT_EQ(twice.creation_flags, cmd.creation_flags);
  EXPECT_EQ(twice.program, cmd.program);
  EXPECT_EQ(twice.args, cmd.args);
}

// path_override yields nothing in this build.
TEST(SanitizeCommandTest, NoPathOverrideInThisBuild) { EXPECT_FALSE(path_override().has_value()); }

// What the child really receives, not only what the command says.
TEST(SanitizeCommandTest, AppImageVariablesDoNotReachTheChild) {
  test::TempHome home;
  test::EnvScope env;
  // Every variable is first set empty, and then three get real values, so the check covers both
  // empty and non-empty ones. APPIMAGE being set is what turns sanitizing on.
  for (const char* name : appimage_variables) env.set(name, "");
  env.set("LD_LIBRARY_PATH", "/nonexistent-lib");
  env.set("PERLLIB", "/nonexistent-perl");
  env.set("APPIMAGE", "/opt/app.AppImage");
  auto out = run_native("env");
  ASSERT_TRUE(out.ok()) << display(out.error());
  // "NAME=" is only matched at the start of a line, either after a newline or at position zero, so
  // a longer name ending in the same letters is not mistaken for it.
  for (const char* name : appimage_variables) {
    const std::string entry = std::string(name) + "=";
    EXPECT_EQ(out->find("\n" + entry), std::string::npos) << name;
    EXPECT_FALSE(out->starts_with(entry)) << name;
  }
}

TEST(SanitizeCommandTest, WithoutAppImageTheChildInheritsThem) {
  test::TempHome home;
  // With no APPIMAGE in the environment, an inherited PERLLIB reaches the child unchanged.
  const test::ScopedEnv perllib("PERLLIB", "/inherited-perl");
  auto out = run_native("env");
  ASSERT_TRUE(out.ok()) << display(out.error());
  EXPECT_NE(out->find("PERLLIB=/inherited-perl\n"), std::string::npos);
}

TEST(GuestCommandTest, NativeRunsShOnTheHost) {
  test::TempHome home;
  // The script contains quotes and a pipe and is passed as the single argument after -c, with no
  // extra quoting.
  const std::string script = "printf '%s' \"it's\" | cat";
  const auto cmd = guest_command(Host{}, script);
  EXPECT_EQ(cmd.program, fs::path("sh"));
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"-c", script}));
  EXPECT_TRUE(cmd.env.empty());
  EXPECT_EQ(cmd.creation_flags, platform::CREATE_NO_WINDOW);
}

TEST(GuestCommandTest, WslRunsShAsTheDistributionUser) {
  test::TempHome home;
  // wsl.exe is found under SystemRoot's System32 folder, and WSL_UTF8=1 is the only variable
  // added.
  const test::ScopedEnv system_root("SystemRoot", "/win");
  const auto cmd = guest_command(Host{HostKind::wsl, "/data"}, "echo hi");
  EXPECT_EQ(cmd.program, fs::path("/win/System32/wsl.exe"));
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"-d", "Sallowfen", "-u", "sallowfen", "--cd", "~", "-e", "sh", "-c",
                                                "echo hi"}));
  EXPECT_EQ(cmd.env, (decltype(cmd.env){{"WSL_UTF8", "1"}}));
  EXPECT_EQ(cmd.creation_flags, platform::CREATE_NO_WINDOW);
}

TEST(GuestCommandTest, LimaRunsShThroughLimactlShell) {
  test::TempHome home;
  const fs::path data = "/data/app";
  const auto cmd = guest_command(Host{HostKind::lima, data}, "echo hi");
  // limactl sits in the versioned Lima folder inside the data directory, while LIMA_HOME comes
  // from the home folder, not the data directory.
  EXPECT_EQ(cmd.program, data / ("lima-" + pins::pins().lima.version) / "bin" / "limactl");
  EXPECT_EQ(cmd.args,
            (std::vector<std::string>{"shell", "--workdir", "/", "sallowfen", "sh", "-c", "echo hi"}));
  EXPECT_EQ(cmd.env, (decltype(cmd.env){{"LIMA_HOME", (home.path() / ".sallowfen-lima").string()}}));
  EXPECT_EQ(cmd.creation_flags, platform::CREATE_NO_WINDOW);
}

TEST(LimaPathsTest, LimactlCommandAddsOnlyLimaHome) {
  test::TempHome home;
  const auto cmd = limactl_command("/data/app");
  EXPECT_EQ(cmd.program.filename(), fs::path("limactl"));
  EXPECT_EQ(cmd.program.parent_path().parent_path().filename(), fs::path("lima-" + pins::pins().lima.version));
  EXPECT_TRUE(cmd.args.empty());
  // Unlike guest_command, limactl_command adds no arguments and leaves the creation flags at 0.
  EXPECT_EQ(cmd.creation_flags, 0u);
  EXPECT_EQ(cmd.env, (decltype(cmd.env){{"LIMA_HOME", (home.path() / ".sallowfen-lima").string()}}));
}

TEST(LimaPathsTest, WithoutAProfileFolderLimaHomeIsInTheDataDirectory) {
  test::TempHome home;
  ::unsetenv("HOME");
  // With HOME unset, LIMA_HOME falls back to .sallowfen-lima inside the data directory.
  EXPECT_EQ(lima_home_dir("/data/app"), fs::path("/data/app/.sallowfen-lima"));
  EXPECT_EQ(limactl_command("/data/app").env.at("LIMA_HOME"), "/data/app/.sallowfen-lima");
}

TEST(RunInGuestTest, SuccessYieldsStandardOutputUntrimmedAndDropsStandardError) {
  test::TempHome home;
  // On success standard output comes back as it is, keeping leading blanks, blank lines, NUL and
  // CR, and standard error is dropped. Each invalid UTF-8 byte or truncated sequence, such as \377
  // or \342\202, becomes one replacement character U+FFFD.
  const struct {
    std::string script;
    std::string out;
  } cases[] = {
      {"printf ' word\\n\\n'; printf 'warning' >&2", " word\n\n"},
      {"true", ""},
      {"printf 'a\\0b\\r\\n'", std::string("a\0b\r\n", 5)},
      {"printf 'x\\377y\\342\\202z'", "x\xEF\xBF\xBDy\xEF\xBF\xBDz"},
  };
  for (const auto& c : cases) {
    auto r = run_native(c.script);
    ASSERT_TRUE(r.ok()) << c.script << ": " << display(r.error());
    EXPECT_EQ(*r, c.out) << c.script;
  }
}

TEST(RunInGuestTest, FailureJoinsTrimsAndCutsTheOutput) {
  test::TempHome home;
  // e4000 is 4000 two-byte "é" characters. The script below writes 5000 of them after two
  // newlines, so trimming removes the newlines and the cut leaves 4000 characters, which is 8000
  // bytes.
  std::string e4000;
  for (int i = 0; i < 4000; ++i) e4000 += "\xC3\xA9";
  // Standard output and standard error are joined (here a then b gives "ab"), and the surrounding
  // whitespace, including CR and tab, is trimmed. A process killed by a signal reports the
  // signal's number and name instead of an exit code.
  const struct {
    std::string script;
    std::string status;
    std::string output;
  } cases[] = {
      {"printf a; printf b >&2; exit 3", "exit code: 3", "ab"},
      {"printf '  \\n word \\r\\n\\t' >&2; exit 1", "exit code: 1", "word"},
      {"exit 2", "exit code: 2", ""},
      {"printf '\\n\\n'; printf '%5000s' '' | sed 's/ /\xC3\xA9/g'; exit 1", "exit code: 1", e4000},
      {"printf '\\377'; exit 1", "exit code: 1", "\xEF\xBF\xBD"},
      {"kill -9 $$", "killed by signal 9 (SIGKILL)", ""},
  };
  for (const auto& c : cases) {
    const FailedError f = run_native_failing(c.script);
    EXPECT_EQ(f.what, "checking sallowfen") << c.script;
    EXPECT_EQ(f.status, c.status) << c.script;
    EXPECT_EQ(f.output, c.output) << c.script;
  }
}

TEST(RunInGuestTest, FailureOutputCountsCharactersAfterTrimming) {
  test::TempHome home;
  // 4001 characters after three leading blanks: the cut keeps 4000 of them, never half of "é".
  const FailedError f = run_native_failing("printf '   '; printf '%4000s' '' | tr ' ' x; printf '\\303\\251'; exit 1");
  ASSERT_EQ(f.output.size(), 4000u);
  EXPECT_EQ(f.output, std::string(4000, 'x'));
  // With 3999 x's, "é" is the 4000th character and is kept with both of its bytes, while the z
  // after it is cut.
  const FailedError g = run_native_failing("printf '   '; printf '%3999s' '' | tr ' ' x; printf '\\303\\251z'; exit 1");
  EXPECT_EQ(g.output, std::string(3999, 'x') + "\xC3\xA9");
}

TEST(RunInGuestTest, MissingShIsAnIoErrorWithTheLabel) {
  test::TempHome home;
  const fs::path empty = home.path() / "empty-bin";
  fs::create_directories(empty);
  ::setenv("PATH", empty.c_str(), 1);
  // With PATH pointing at an empty folder, sh cannot be spawned. The spawn failure becomes an
  // IoError carrying the command's label and ENOENT, not a FailedError.
  auto r = test::run(run_in_guest(Host{}, "checking sallowfen", "true"));
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(std::holds_alternative<IoError>(r.error())) << display(r.error());
  const auto& io = std::get<IoError>(r.error());
  EXPECT_EQ(io.label, "checking sallowfen");
  EXPECT_EQ(io.cause, std::errc::no_such_file_or_directory);
  EXPECT_EQ(display(r.error()), "checking sallowfen: " + io.cause.message());
}

}  // namespace
}  // namespace sf::host
