// The bring-up and provisioning's fast path against the stand-in service, its release server and
// (for wsl) the stand-in wsl.exe, each test in a HOME of its own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/bring_up.hpp"
#include "host/bring_up.hpp"
#include "host/seam.hpp"
#include "host/shutdown.hpp"
#include "host/wsl/provision.hpp"
#include "support/standin.hpp"
#include "support/wsl_standin.hpp"

namespace sf::host {
namespace {

namespace fs = std::filesystem;
using test::Step;

// A pause short enough that an upgrade's gap between the old and the new service is seen.
constexpr WaitPolicy quick{std::chrono::seconds(60), std::chrono::milliseconds(50)};

// The cases show how log_tail cuts: a CRLF pair comes out as a plain line feed, a final line end
// adds no empty last line, an empty line in the middle counts as a kept line ("a\n\nb" with 2
// keeps "\nb"), and a count above the number of lines keeps them all.
TEST(LogTailTest, KeepsTheLastLines) {
  const struct {
    std::string log;
    std::size_t count;
    std::string tail;
  } cases[] = {
      {"a\r\nb\r\nc\r\n", 2, "b\nc"},
      {"a\nb\n", 30, "a\nb"},
      {"a\n\nb", 2, "\nb"},
      {"a\nb\r", 1, "b\r"},  // only a carriage return before a line feed ends a line
      {"a\n\n", 1, ""},
      {"", 30, ""},
      {"ok\n\xff\n", 30, ""},  // not UTF-8: counts as empty
  };
  // PrintToString shows the input with its control bytes escaped, so a failing case can be told
  // apart from the others.
  for (const auto& c : cases) EXPECT_EQ(log_tail(c.log, c.count), c.tail) << testing::PrintToString(c.log);
}

TEST(FailureOutputTest, SaysSoWhenTheLogHasNothingToShow) {
  test::TempHome home;
  const fs::path log = home.path() / "up.log";
  // A missing file and an empty one give the same "is empty" text, while a log that holds only
  // white space or bytes that are not UTF-8 gives "holds no readable text".
  const struct {
    std::optional<std::string> log;
    std::string output;  // "{}" stands for the log's path
  } cases[] = {
      {"a\r\nb\n", "a\nb"},
      {std::nullopt, "its log {} is empty"},
      {"", "its log {} is empty"},
      {"\n \r\n\t\n", "its log {} holds no readable text"},
      {"ok\n\xff\n", "its log {} holds no readable text"},
  };
  for (const auto& c : cases) {
    // Removing first means the nullopt case sees no file at all instead of the log the case before
    // it wrote.
    fs::remove(log);
    if (c.log) test::write_file(log, *c.log);
    std::string expected = c.output;
    // Only the first "{}" is replaced, which is enough because each expected text holds at most
    // one.
    if (const auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, log.string());
    EXPECT_EQ(failure_output(log), expected) << testing::PrintToString(c.log);
  }
}

// Spaces, tabs and a carriage return around a line are ignored, and a last line without a line end
// still counts, but the match is case-sensitive and covers the whole line, so "Sallowfen
// (Default)" and "Sallowfen-2" do not match.
TEST(ListsDistributionTest, NeedsALineThatIsExactlyTheName) {
  const struct {
    std::string listing;
    bool listed;
  } cases[] = {
      {"Ubuntu\r\nSallowfen\r\n", true},
      {"  Sallowfen \t\r\n", true},
      {"Ubuntu\nSallowfen", true},
      {"sallowfen\r\n", false},
      {"Sallowfen (Default)\r\n", false},
      {"Sallowfen-2\nUbuntu\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lists_distribution(c.listing), c.listed) << testing::PrintToString(c.listing);
}

// Each case sets at most one switch for test::WslStandin; a UTF-16 listing is still found, while a
// listing that exits with 1 counts as not listed even though the name is in it.
TEST(DistributionExistsTest, AFailingListingCountsAsEmpty) {
  const struct {
    const char* what;
    const char* variable;
    const char* value;
    bool exists;
  } cases[] = {
      {"listed", nullptr, nullptr, true},
      {"listed in UTF-16", "SF_WSL_UTF16", "1", true},
      {"listed, but the listing fails", "SF_WSL_EXIT", "1", false},
      {"WSL off", "SF_WSL_OFF", "1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempHome home;
    test::WslStandin wsl;
    // The optional lets a case set no variable; it is destroyed at the end of each pass, before
    // the next case's TempHome and WslStandin are made.
    std::optional<test::ScopedEnv> switched;
    if (c.variable != nullptr) switched.emplace(c.variable, c.value);
    EXPECT_EQ(test::run(distribution_exists()), c.exists);
  }
  // With SystemRoot naming a folder that does not exist and no WslStandin in place, the answer
  // must still be false rather than an error.
  test::TempHome home;
  const test::ScopedEnv system_root("SystemRoot", (home.path() / "NoWindows").string());
  EXPECT_FALSE(test::run(distribution_exists()));
}

// A guest that is ready costs no more than the checks, and reports nothing.
TEST(ProvisionTest, ReadyGuestIsOnlyChecked) {
  // Native provisioning calls wsl.exe not at all; for wsl with the ready marker present, the only
  // calls are --status and then --list --quiet, in that order.
  const struct {
    HostKind kind;
    std::vector<nlohmann::json> calls;
  } cases[] = {
      {HostKind::native, {}},
      {HostKind::wsl, {{"--status"}, {"--list", "--quiet"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(display_name(c.kind));
    test::TempHome home;
    test::WslStandin wsl;
    test::ProgressLog progress;
    const Host host{c.kind, home.path() / "data"};
    // Only the wsl case creates the data directory, so the native case can show afterwards that
    // provisioning created nothing.
    if (c.kind == HostKind::wsl) {
      fs::create_directories(host.data_dir);
      test::write_file(wsl_ready_marker(host.data_dir), "");
    }
    // seam(host.kind) picks the provisioning for that kind of host, and test::run brings the
    // returned operation to its result.
    auto ready = test::run(seam(host.kind).provision(host, progress.sink()));
    ASSERT_TRUE(ready.ok()) << display(ready.error());
    EXPECT_TRUE(progress.steps.empty());
    EXPECT_EQ(wsl.argvs(), c.calls);
    // Nothing is written: the data directory holds at most the marker of the finished set-up.
    if (c.kind == HostKind::wsl) {
      // Exactly one entry, the marker written above, shows that provisioning added no file of its
      // own.
      EXPECT_EQ(std::distance(fs::directory_iterator(host.data_dir), fs::directory_iterator()), 1);
    } else {
      EXPECT_FALSE(fs::exists(host.data_dir));
    }
  }
}

// Fixture for native bring-up: each test has a fresh HOME with a data directory under it, a
// progress recorder, and a test::Processes to which the tests add the launcher and service pids
// they cause.
class BringUpTest : public testing::Test {
 protected:
  BringUpTest() { fs::create_directories(data_); }

  // Always a native host with the fixture's data directory and log; the default `quick` policy is
  // replaced only where a test passes a shorter limit.
  Result<RunningService, HostError> bring_up(WaitPolicy wait = quick) {
    return test::run(ensure_running(Host{HostKind::native, data_}, log_path(), progress_.sink(), wait));
  }
  fs::path log_path() const { return data_ / up_log_name; }
  fs::path config_home() const { return home_.path() / ".config"; }
  // Parses the connection the service saved under the fixture's HOME; the result is nullopt when
  // that text is not a valid connection.
  std::optional<Connection> saved_connection() const {
    return parse_connection(test::read_file(config_home() / "sallowfen/client.json"));
  }
  // Builds the expected (id, text) pairs in the order given; "upgrade" is not an id of its own but
  // the "start" step with the upgrade text, and any unknown id adds nothing, so {"prepare",
  // "check", "ready"} gives three steps.
  static std::vector<Step> steps(std::initializer_list<const char*> ids) {
    const std::string version = test::standin_version();
    std::vector<Step> out;
    for (std::string id : ids) {
      if (id == "prepare") out.push_back({id, "Getting Linux ready (native)"});
      if (id == "check") out.push_back({id, "Looking for sallowfen"});
      if (id == "install") out.push_back({id, "Installing sallowfen " + version});
      if (id == "start") out.push_back({id, "Starting sallowfen"});
      if (id == "upgrade") out.push_back({"start", "Upgrading sallowfen to " + version});
      if (id == "ready") out.push_back({id, "sallowfen is running"});
    }
    return out;
  }

  test::TempHome home_;
  test::Processes processes_;
  test::ProgressLog progress_;
  // Initialised after home_ because members are built in declaration order; placing data_ above
  // home_ would read a TempHome not yet constructed.
  fs::path data_ = home_.path() / "data";
};

// Looks for a GET line that holds "/" + file + " 200", so a request for the file that got any
// other status does not count.
bool served(const test::ReleaseServer& server, const std::string& file) {
  for (const auto& line : server.requests())
    if (line.starts_with("GET ") && line.find("/" + file + " 200") != std::string::npos) return true;
  return false;
}

TEST_F(BringUpTest, FreshHomeInstallsThroughThePinnedInstallerAndStarts) {
  test::ReleaseServer server(home_.path());
  auto running = bring_up();
  ASSERT_TRUE(running.ok()) << display(running.error());
  ASSERT_TRUE(running->launcher.has_value());
  // The launcher pid is registered straight after the check, before later expectations can fail.
  processes_.add(running->launcher->id());

  EXPECT_EQ(progress_.steps, steps({"prepare", "check", "install", "start", "ready"}));
  EXPECT_FALSE(progress_.counted);
  EXPECT_TRUE(running->installed_now);
  EXPECT_TRUE(served(server, "install.sh"));
  EXPECT_TRUE(served(server, "sallowfen-linux-x86_64"));
  // The installed tool must be byte for byte the release binary, which shows the installer put the
  // served file in place.
  EXPECT_EQ(test::read_file(home_.path() / ".local/bin/sallowfen"),
            test::read_file(test::standin_dir() / "release/sallowfen-linux-x86_64"));
  // The answer comes from the service the launcher runs, as it saved itself.
  EXPECT_EQ(test::service_pid(config_home()), running->launcher->id());
  const auto saved = saved_connection();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(running->connection.url, saved->url);
  EXPECT_EQ(running->connection.key, saved->key);
  // The log at log_path() must hold the service's "is listening on" line with the saved url, so
  // the launcher's output went to the path given to ensure_running.
  EXPECT_NE(test::read_file(log_path()).find("is listening on " + saved->url), std::string::npos);
}

// With a current version already running nothing is started: no launcher comes back, nothing is
// installed, no log file appears, and the key is the running service's.
TEST_F(BringUpTest, RunningCurrentServiceIsTakenAsItIs) {
  test::install_standin_tool(home_.path());
  const auto service = test::start_service(home_.path(), processes_);
  ASSERT_TRUE(service.has_value());

  auto running = bring_up();
  ASSERT_TRUE(running.ok()) << display(running.error());
  EXPECT_EQ(progress_.steps, steps({"prepare", "check", "ready"}));
  EXPECT_FALSE(running->launcher.has_value());
  EXPECT_FALSE(running->installed_now);
  EXPECT_EQ(running->connection.key, service->connection.key);
  EXPECT_FALSE(fs::exists(log_path()));
}

TEST_F(BringUpTest, InstalledServiceThatIsNotRunningIsStarted) {
  test::install_standin_tool(home_.path());
  auto running = bring_up();
  ASSERT_TRUE(running.ok()) << display(running.error());
  ASSERT_TRUE(running->launcher.has_value());
  processes_.add(running->launcher->id());
  EXPECT_EQ(progress_.steps, steps({"prepare", "check", "start", "ready"}));
  EXPECT_FALSE(running->installed_now);
  EXPECT_EQ(running->connection.key, saved_connection().value().key);
}

// The switch makes the running service report 0.0.1, older than test::standin_version(), so an
// install is followed by the start step that carries the upgrade text.
TEST_F(BringUpTest, OlderRunningServiceIsUpgradedAndTheNewOneAwaited) {
  test::ReleaseServer server(home_.path());
  test::install_standin_tool(home_.path());
  test::set_standin_switches(home_.path(), R"({"version": "0.0.1"})");
  const auto old = test::start_service(home_.path(), processes_);
  ASSERT_TRUE(old.has_value());

  auto running = bring_up();
  ASSERT_TRUE(running.ok()) << display(running.error());
  ASSERT_TRUE(running->launcher.has_value());
  processes_.add(running->launcher->id());
  EXPECT_EQ(progress_.steps, steps({"prepare", "check", "install", "upgrade", "ready"}));
  EXPECT_TRUE(running->installed_now);
  // The old service still answered while the upgrade began; it is not what came back.
  EXPECT_NE(running->connection.key, old->connection.key);
  // The old process must be gone, so the upgrade replaced the old service instead of running a
  // second one beside it.
  EXPECT_TRUE(test::process_gone(old->pid));
  EXPECT_EQ(test::service_pid(config_home()), running->launcher->id());
}

// A tool whose `up` hands the service to a process of its own and exits with 0 at once.
TEST_F(BringUpTest, LauncherThatExitsWithZeroLeavesNoLauncher) {
  // The script answers --version with the current version, so no install is needed, and runs "up"
  // by starting the release binary in the background with its streams closed off, so `up` returns
  // 0 at once; any other argument matches no branch and also exits 0.
  const fs::path tool = home_.path() / ".local/bin/sallowfen";
  test::write_file(tool, "#!/bin/sh\n"
                         "case \"$1\" in\n"
                         "  --version) echo 'sallowfen " + test::standin_version() + "' ;;\n"
                         "  up) '" + (test::standin_dir() / "release/sallowfen-linux-x86_64").string() +
                             "' up </dev/null >/dev/null 2>&1 & ;;\n"
                         "esac\n");
  fs::permissions(tool, fs::perms::owner_all);

  auto running = bring_up();
  // Registered before the ok check, so the background service is recorded even when the next
  // assertion fails.
  if (auto pid = test::service_pid(config_home())) processes_.add(*pid);
  ASSERT_TRUE(running.ok()) << display(running.error());
  EXPECT_EQ(progress_.steps, steps({"prepare", "check", "start", "ready"}));
  EXPECT_FALSE(running->launcher.has_value());
  EXPECT_EQ(running->connection.key, saved_connection().value().key);
}

TEST_F(BringUpTest, LauncherFailureEndsWithTheLastThirtyLinesOfItsLog) {
  test::install_standin_tool(home_.path());
  test::set_standin_switches(home_.path(), R"({"up_exit": {"code": 3, "lines": 50}})");
  auto running = bring_up();
  ASSERT_FALSE(running.ok());
  std::string tail;
  for (int i = 21; i <= 50; ++i) tail += (i > 21 ? "\nline " : "line ") + std::to_string(i);
  EXPECT_EQ(display(running.error()), "sallowfen up failed (exit code: 3): " + tail);
  EXPECT_EQ(progress_.ids().back(), "start");
}

TEST_F(BringUpTest, LauncherFailureWithAnEmptyLogSaysSo) {
  test::install_standin_tool(home_.path());
  // Zero lines with exit code 120: the error carries failure_output's "is empty" text with the
  // log's path.
  test::set_standin_switches(home_.path(), R"({"up_exit": {"code": 120, "lines": 0}})");
  auto running = bring_up();
  ASSERT_FALSE(running.ok());
  EXPECT_EQ(display(running.error()),
            "sallowfen up failed (exit code: 120): its log " + log_path().string() + " is empty");
}

TEST_F(BringUpTest, ServiceThatNeverAnswersTimesOutAndKeepsRunning) {
  test::install_standin_tool(home_.path());
  test::set_standin_switches(home_.path(), R"({"up_never_answers": true})");
  // Though the limit passed is only 2 seconds, the expected message still says 10 minutes, so its
  // text does not follow the WaitPolicy given.
  auto running = bring_up(WaitPolicy{std::chrono::seconds(2), std::chrono::milliseconds(100)});
  ASSERT_FALSE(running.ok());
  EXPECT_EQ(display(running.error()), "sallowfen did not answer within 10 minutes of sallowfen up");
  EXPECT_EQ(progress_.ids(), (std::vector<std::string>{"prepare", "check", "start"}));

  std::optional<int> pid;
  // The service keeps running after the time-out; wait_until polls until it has saved its pid,
  // which is then registered and checked to be alive.
  ASSERT_TRUE(test::wait_until([&] { return (pid = test::service_pid(config_home())).has_value(); }));
  processes_.add(*pid);
  EXPECT_FALSE(test::process_gone(*pid));
}

TEST_F(BringUpTest, InstallerThatFailsItsDigestCheckStartsNothing) {
  // With tamper_installer the served installer fails its digest check, so installing fails with an
  // exit-code message and neither the tool nor the up log is created.
  test::ReleaseServer server(home_.path(), {.tamper_installer = true});
  auto running = bring_up();
  ASSERT_FALSE(running.ok());
  EXPECT_TRUE(display(running.error()).starts_with("installing sallowfen failed (exit code: "))
      << display(running.error());
  EXPECT_EQ(progress_.ids(), (std::vector<std::string>{"prepare", "check", "install"}));
  EXPECT_TRUE(served(server, "install.sh"));
  EXPECT_FALSE(fs::exists(home_.path() / ".local/bin/sallowfen"));
  EXPECT_FALSE(fs::exists(log_path()));
}

// The whole chain for wsl: provisioning's fast path, the bring-up inside the distribution as its
// user, and the exit, which stops the launcher and the distribution.
TEST(WslBringUpTest, RunsInTheDistributionAndTheExitStopsIt) {
  test::TempHome home;
  test::WslStandin wsl;
  test::Processes processes;
  const fs::path guest_home = wsl.home_of("Sallowfen", "sallowfen");
  // The release server is rooted at the guest's home for distribution "Sallowfen" and user
  // "sallowfen", which is where the installed tool and client.json are looked for below.
  test::ReleaseServer server(guest_home);
  const Host host{HostKind::wsl, home.path() / "data"};
  fs::create_directories(host.data_dir);
  // The ready marker sends provisioning down its fast path, which is why the first two wsl calls
  // are the two checks.
  test::write_file(wsl_ready_marker(host.data_dir), "");
  test::ProgressLog progress;

  auto running = test::run(ensure_running(host, host.data_dir / up_log_name, progress.sink(), quick));
  ASSERT_TRUE(running.ok()) << display(running.error());
  ASSERT_TRUE(running->launcher.has_value());
  const int launcher = running->launcher->id();
  processes.add(launcher);
  const auto service = test::service_pid(guest_home / ".config");
  ASSERT_TRUE(service.has_value());
  processes.add(*service);

  EXPECT_EQ(progress.steps.front(), (Step{"prepare", "Getting Linux ready (wsl)"}));
  EXPECT_EQ(progress.ids(), (std::vector<std::string>{"prepare", "check", "install", "start", "ready"}));
  EXPECT_TRUE(running->installed_now);
  EXPECT_TRUE(fs::exists(guest_home / ".local/bin/sallowfen"));
  const auto saved = parse_connection(test::read_file(guest_home / ".config/sallowfen/client.json"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(running->connection.key, saved->key);
  const auto calls = wsl.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0]["argv"], nlohmann::json({"--status"}));
  EXPECT_EQ(calls[1]["argv"], nlohmann::json({"--list", "--quiet"}));

  // shutdown_host takes the launcher by move; afterwards the launcher is gone and the last wsl
  // call terminates the distribution, while the service inside may take a moment to stop, hence
  // wait_until.
  test::run_void([&] { return shutdown_host(std::move(running->launcher), host); });
  EXPECT_TRUE(test::process_gone(launcher));
  EXPECT_EQ(wsl.calls().back()["argv"], nlohmann::json({"--terminate", "Sallowfen"}));
  EXPECT_TRUE(test::wait_until([&] { return test::process_gone(*service); }));
}

}  // namespace
}  // namespace sf::host
