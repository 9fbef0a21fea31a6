// shutdown_host and stop_guest against the stand-in wsl.exe, with plain processes as launchers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/bring_up.hpp"
#include "host/shutdown.hpp"
#include "support/wsl_standin.hpp"

namespace sf::host {
namespace {

namespace fs = std::filesystem;

// Three launcher states: none passes an empty optional to shutdown_host, ended is a child that has
// already exited but has not been reaped, and running is a shell replaced by a sleep of 600
// seconds that only a kill can end early.
enum class Launcher { none, ended, running };

// A launcher in the wanted state; its pid goes to `processes` for the clean-up.
std::optional<platform::Child> make_launcher(Launcher state, test::Processes& processes) {
  // Returning nullopt lets the cases check that shutdown_host still stops the guest when no
  // launcher process was started.
  if (state == Launcher::none) return std::nullopt;
  platform::Command cmd{.program = "sh",
                        .args = {"-c", state == Launcher::ended ? "exit 0" : "exec sleep 600"},
                        .env = {},
                        .creation_flags = 0};
  // All three streams go to null, so the child neither reads from nor writes into the test
  // runner's terminal.
  auto spawned = platform::spawn(cmd, platform::Stdio::null(), platform::Stdio::null(), platform::Stdio::null());
  if (!spawned) throw std::runtime_error("cannot start a launcher: " + spawned.error().message());
  const int pid = spawned->child.id();
  // The pid is registered before the wait below, so the clean-up held by processes knows it even
  // when that wait throws.
  processes.add(pid);
  // Ended but not yet collected, as a launcher that exits on its own while the window is open.
  if (state == Launcher::ended && !test::wait_until([pid] { return test::process_gone(pid); }))
    throw std::runtime_error("the launcher did not end");
  return std::move(spawned->child);
}

// Keeps only the argv field of each call that WslStandin recorded, in call order, so a case
// compares the argument lists and nothing else.
std::vector<nlohmann::json> argvs(const test::WslStandin& wsl) {
  std::vector<nlohmann::json> out;
  for (const auto& call : wsl.calls()) out.push_back(call["argv"]);
  return out;
}

// Only the wsl kind calls wsl.exe, exactly once with --terminate Sallowfen, whatever the launcher
// state; native and lima make no call. In every case a launcher is waited for.
TEST(ShutdownHostTest, StopsTheLauncherThenTheGuestOfTheKind) {
  const nlohmann::json terminate = {"--terminate", "Sallowfen"};
  const struct {
    HostKind kind;
    Launcher launcher;
    std::vector<nlohmann::json> calls;
  } cases[] = {
      {HostKind::wsl, Launcher::running, {terminate}},
      {HostKind::wsl, Launcher::ended, {terminate}},
      {HostKind::wsl, Launcher::none, {terminate}},
      {HostKind::native, Launcher::running, {}},
      {HostKind::lima, Launcher::running, {}},
  };
  for (const auto& c : cases) {
    // The launcher state is printed as its enum value: 0 for none, 1 for ended, 2 for running.
    SCOPED_TRACE(std::string(display_name(c.kind)) + " launcher " + std::to_string(static_cast<int>(c.launcher)));
    test::TempHome home;
    test::WslStandin wsl;
    test::Processes processes;
    auto launcher = make_launcher(c.launcher, processes);
    // Pid 0 marks the case without a launcher, which skips the /proc check below.
    const int pid = launcher ? launcher->id() : 0;

    const Host host{c.kind, home.path()};
    // The lambda captures by reference, so the optional is moved only when run_void calls it.
    test::run_void([&] { return shutdown_host(std::move(launcher), host); });
    // Waited for: not even a zombie is left.
    if (pid != 0) {
      // A zombie keeps its /proc entry, so a missing entry shows that shutdown_host reaped the
      // child rather than only killing it.
      EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
    }
    EXPECT_EQ(argvs(wsl), c.calls);
  }
}

// SystemRoot points at a folder that does not exist, so wsl.exe cannot be started; shutdown_host
// must still finish and reap the running launcher.
TEST(ShutdownHostTest, CompletesWithoutWslExe) {
  test::TempHome home;
  test::Processes processes;
  const test::ScopedEnv system_root("SystemRoot", (home.path() / "NoWindows").string());
  auto launcher = make_launcher(Launcher::running, processes);
  const int pid = launcher->id();
  const Host host{HostKind::wsl, home.path()};
  test::run_void([&] { return shutdown_host(std::move(launcher), host); });
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

}  // namespace
}  // namespace sf::host
