// WSL provisioning from nothing, against the stand-in wsl.exe and powershell.exe. The program
// downloads the fixture image itself from the release stand-in, reached through it as a proxy and
// trusted through the launcher of this executable. The set-up runs the real script as root inside
// the distribution's own folders; each test checks that the machine's /etc and /home stay as
// they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "support/bring_up.hpp"
#include "host/bring_up.hpp"
#include "host/lima/paths.hpp"
#include "host/seam.hpp"
#include "host/shutdown.hpp"
#include "host/wsl/provision.hpp"
#include "host/wsl/runner.hpp"
#include "platform/files.hpp"
#include "support/standin.hpp"
#include "support/wsl_standin.hpp"

namespace sf::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// 8 << 20 is 8388608 bytes, a floor for the bytes that the download's progress event reports as
// done.
constexpr std::uint64_t eight_mib = 8u << 20;
// The exact progress texts that the provisioning emits for making the distribution and for turning
// WSL on.
constexpr const char* making = "Making the Sallowfen WSL distribution";
constexpr const char* turning_on =
    "Turning on Windows Subsystem for Linux. Windows asks an administrator to approve this once.";

// One received Progress, copied field by field so the test can inspect it after the run.
struct Event {
  std::string step;
  std::string detail;
  std::optional<std::uint64_t> done;
  std::optional<std::uint64_t> total;
};

// What a test must leave as it was: the machine's own accounts, /etc/wsl.conf and homes.
std::string machine_state() {
  // The account files, whether /etc/wsl.conf exists, and the entries of /home, all joined into one
  // string that is compared at the end of each test.
  std::string state;
  for (const char* file : {"/etc/passwd", "/etc/group", "/etc/shadow", "/etc/gshadow"}) state += test::read_file(file);
  state += fs::exists("/etc/wsl.conf") ? "wsl.conf\n" : "no wsl.conf\n";
  for (const auto& entry : fs::directory_iterator("/home")) state += entry.path().string() + "\n";
  return state;
}

class WslProvisionTest : public testing::Test {
 protected:
  // home_ is declared before server_, so the server gets an existing home path. machine_ is taken
  // before any test step runs.
  WslProvisionTest() : server_(home_.path()), machine_(machine_state()) {
    // Each test starts without a Sallowfen distribution, so provisioning begins from nothing.
    wsl_.remove_distribution("Sallowfen");
    // The switches that make the test wsl.exe fail or answer in UTF-16 are cleared, so none
    // carries over from the environment into the run.
    for (const char* name : {"SF_WSL_EXIT", "SF_WSL_EXIT_ON", "SF_WSL_UTF16", "SF_WSL_IMPORT_FAILS", "SF_WSL_SETUP_FAILS"})
      env_.set(name, std::nullopt);
    // With the other proxy variables cleared, https_proxy alone sends the image download through
    // the release server. Clearing NO_PROXY stops any host from going around it.
    for (const char* name : {"HTTPS_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"})
      env_.set(name, std::nullopt);
    env_.set("https_proxy", server_.proxy_url().c_str());
    fs::create_directories(data_);
  }
  // Runs after every test, including failed ones, so a set-up script that touched the real /etc or
  // /home shows up as a failure.
  ~WslProvisionTest() override { EXPECT_EQ(machine_state(), machine_) << "the machine's /etc or /home changed"; }

  Result<Unit, HostError> provision_once() {
    // Clearing first leaves events_ holding only this run's progress.
    events_.clear();
    ProgressSink sink = [this](const Progress& p) { events_.push_back({p.step, p.detail, p.done, p.total}); };
    return test::run(seam(HostKind::wsl).provision(Host{HostKind::wsl, data_}, sink));
  }
  std::vector<std::pair<std::string, std::string>> steps() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : events_) out.emplace_back(e.step, e.detail);
    return out;
  }
  fs::path distribution() const { return data_ / "wsl"; }
  fs::path image() const { return data_ / "ubuntu.wsl"; }
  // Counts GET lines for the amd64 image that were answered 200. A run that reuses a kept image
  // adds nothing to this count.
  std::size_t image_downloads() const {
    std::size_t n = 0;
    for (const auto& line : server_.requests())
      if (line.starts_with("GET ") && line.find("ubuntu-24.04.5-wsl-amd64.wsl 200") != std::string::npos) ++n;
    return n;
  }
  // The calls of a run that makes the distribution, after the checks.
  std::vector<json> making_calls() const {
    return {{"--import", "Sallowfen", platform::path_text(distribution()), platform::path_text(image()), "--version", "2"},
            {"-d", "Sallowfen", "-u", "root", "-e", "sh", "-c", setup_script()},
            {"--terminate", "Sallowfen"}};
  }
  // a is taken by value, so the caller's vector is left unchanged.
  static std::vector<json> concat(std::vector<json> a, const std::vector<json>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  test::TempHome home_;
  test::WslStandin wsl_;
  test::ReleaseServer server_;
  std::string machine_;
  fs::path data_ = home_.path() / "data";
  std::vector<Event> events_;
  test::EnvScope env_;
};

// Every provisioning run begins with these two calls, before any decision is made.
const std::vector<json> checks = {{"--status"}, {"--list", "--quiet"}};

TEST_F(WslProvisionTest, FreshMachineGetsTheDistributionAndTheNextStartOnlyChecks) {
  auto made = provision_once();
  ASSERT_TRUE(made.ok()) << display(made.error());

  // A fresh run makes five calls: the two checks, then the import, the set-up and the terminate.
  EXPECT_EQ(wsl_.argvs(), concat(checks, making_calls()));
  for (const auto& call : wsl_.calls()) EXPECT_EQ(call["WSL_UTF8"], "1") << call;
  // Only one download event is expected, followed by the wsl step. Its total must equal the size
  // of the release file.
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].step, "download");
  EXPECT_EQ(events_[0].detail, "Downloading Ubuntu for WSL");
  EXPECT_GE(events_[0].done, eight_mib);
  EXPECT_EQ(events_[0].total, fs::file_size(test::standin_dir() / "release/ubuntu-24.04.5-wsl-amd64.wsl"));
  EXPECT_EQ(steps()[1], std::make_pair(std::string("wsl"), std::string(making)));

  EXPECT_TRUE(fs::is_directory(distribution()));
  // After a successful import, both the image and the partial download are deleted.
  EXPECT_FALSE(fs::exists(image()));
  EXPECT_FALSE(fs::exists(data_ / "ubuntu.partial"));
  EXPECT_EQ(test::read_file(distribution() / "etc/wsl.conf"), wsl_conf);
  const std::string passwd = test::read_file(distribution() / "etc/passwd");
  // useradd gives the first user id and group 1000, with the home and shell from the set-up
  // script.
  EXPECT_NE(passwd.find("\nsallowfen:x:1000:1000::/home/sallowfen:/bin/bash\n"), std::string::npos) << passwd;
  EXPECT_TRUE(fs::is_directory(wsl_.home_of("Sallowfen", "sallowfen")));

  // The next start: two calls, no progress, also when wsl.exe lists in UTF-16.
  env_.set("SF_WSL_UTF16", "1");
  const auto before = wsl_.calls().size();
  auto again = provision_once();
  ASSERT_TRUE(again.ok()) << display(again.error());
  // A ready distribution costs only the two checks, even when the listing arrives in UTF-16.
  EXPECT_EQ(wsl_.calls().size(), before + 2);
  EXPECT_TRUE(events_.empty());
  env_.set("SF_WSL_UTF16", std::nullopt);

  // Without the marker of a finished set-up the set-up runs again, and changes nothing but
  // rewriting wsl.conf.
  fs::remove(wsl_ready_marker(data_));
  auto redone = provision_once();
  ASSERT_TRUE(redone.ok()) << display(redone.error());
  const auto calls = wsl_.argvs();
  // The last four calls are the checks, the set-up and the terminate. passwd is unchanged because
  // id -u finds the user.
  EXPECT_EQ(std::vector<json>(calls.end() - 4, calls.end()), concat(checks, {making_calls()[1], making_calls()[2]}));
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(test::read_file(distribution() / "etc/passwd"), passwd);
  EXPECT_EQ(test::read_file(distribution() / "etc/wsl.conf"), wsl_conf);
  EXPECT_TRUE(fs::exists(wsl_ready_marker(data_)));
  // One download across all three runs.
  EXPECT_EQ(image_downloads(), 1u);
}

TEST_F(WslProvisionTest, AFailingListingCountsAsNoDistribution) {
  // A non-zero exit of the listing alone is read as no distribution listed, so the full making
  // follows.
  env_.set("SF_WSL_EXIT_ON", "--list");
  env_.set("SF_WSL_EXIT", "1");
  auto made = provision_once();
  ASSERT_TRUE(made.ok()) << display(made.error());
  EXPECT_EQ(wsl_.argvs(), concat(checks, making_calls()));
}

// accept turns WSL on and provisioning goes on. refuse leaves it off, so only --status is asked
// again. needs-restart runs the install, but --status still fails. Without powershell.exe, the
// start fails with ENOENT after the first --status.
TEST_F(WslProvisionTest, WslOffIsTurnedOnThroughAnElevatedPowerShell) {
  const struct {
    const char* mode;  // nullptr: no powershell.exe
    std::vector<json> wsl_calls;
    std::string error;  // empty: success
  } cases[] = {
      {"accept", concat({{"--status"}, {"--install", "--no-distribution"}}, concat(checks, making_calls())), ""},
      {"refuse", {{"--status"}, {"--status"}},
       "Windows Subsystem for Linux is not on yet. If Windows asked to restart, restart and open Sallowfen again."},
      {"needs-restart", {{"--status"}, {"--install", "--no-distribution"}, {"--status"}},
       "Windows Subsystem for Linux is not on yet. If Windows asked to restart, restart and open Sallowfen again."},
      {nullptr, {{"--status"}}, "turning on WSL: " + std::make_error_code(std::errc::no_such_file_or_directory).message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode ? c.mode : "no powershell.exe");
    test::TempHome home;
    test::WslStandin wsl;
    wsl.remove_distribution("Sallowfen");
    wsl.turn_off();
    if (c.mode != nullptr) wsl.add_powershell(c.mode);
    const fs::path data = home.path() / "data";
    fs::create_directories(data);
    std::vector<std::string> steps;
    ProgressSink sink = [&](const Progress& p) { steps.push_back(p.detail); };

    auto result = test::run(seam(HostKind::wsl).provision(Host{HostKind::wsl, data}, sink));
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << display(result.error());
      EXPECT_TRUE(wsl.is_on());
      EXPECT_EQ(steps, (std::vector<std::string>{turning_on, "Downloading Ubuntu for WSL", making}));
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(display(result.error()), c.error);
      EXPECT_EQ(steps, std::vector<std::string>{turning_on});
    }
    std::vector<json> calls = wsl.argvs();
    if (c.error.empty()) {
      // The import's paths are this case's own.
      calls.resize(4);
      EXPECT_EQ(calls, std::vector<json>(c.wsl_calls.begin(), c.wsl_calls.begin() + 4));
      EXPECT_EQ(wsl.argvs().size(), c.wsl_calls.size());
    } else {
      EXPECT_EQ(calls, c.wsl_calls);
    }
    // PowerShell gets -NoProfile and -Command with the turn_on_command text for the test wsl.exe
    // under windows_dir.
    const json powershell = {
        "-NoProfile", "-Command",
        "Start-Process -FilePath '" + platform::path_text(wsl.windows_dir() / "System32/wsl.exe") +
            "' -ArgumentList '--install','--no-distribution' -Verb RunAs -Wait"};
    const std::vector<json> powershell_calls =
        c.mode != nullptr ? std::vector<json>{json{{"argv", powershell}}} : std::vector<json>{};
    EXPECT_EQ(wsl.powershell_calls(), powershell_calls);
  }
}

TEST_F(WslProvisionTest, AFailedImportKeepsTheImageForTheNextStart) {
  // The test wsl.exe fails the import after leaving an ext4.vhdx in the distribution folder.
  env_.set("SF_WSL_IMPORT_FAILS", "1");
  auto failed = provision_once();
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(display(failed.error()).starts_with("importing the distribution failed (exit code: 1): "))
      << display(failed.error());
  // The image is kept, so the next start imports it again without a second download and reports
  // only the wsl step.
  EXPECT_TRUE(fs::exists(image()));
  EXPECT_TRUE(fs::exists(distribution() / "ext4.vhdx"));
  EXPECT_EQ(image_downloads(), 1u);

  env_.set("SF_WSL_IMPORT_FAILS", std::nullopt);
  auto made = provision_once();
  ASSERT_TRUE(made.ok()) << display(made.error());
  EXPECT_EQ(steps(), (std::vector<std::pair<std::string, std::string>>{{"wsl", making}}));
  EXPECT_EQ(image_downloads(), 1u);
  EXPECT_FALSE(fs::exists(image()));
  EXPECT_EQ(test::read_file(distribution() / "etc/wsl.conf"), wsl_conf);
}

TEST_F(WslProvisionTest, ADistributionDirectoryThatCannotBeMadeKeepsTheImage) {
  // A file where the folder belongs makes creating the directory fail after the download and
  // before any import, so wsl.exe sees only the two checks.
  test::write_file(distribution(), "a file where the folder belongs");
  auto failed = provision_once();
  ASSERT_FALSE(failed.ok());
  ASSERT_TRUE(std::holds_alternative<IoError>(failed.error())) << display(failed.error());
  EXPECT_EQ(std::get<IoError>(failed.error()).label, "making the distribution's directory");
  EXPECT_TRUE(fs::exists(image()));
  EXPECT_EQ(wsl_.argvs(), checks);
}

// A distribution that was imported but not set up and restarted is set up on the next start.
TEST_F(WslProvisionTest, AnUnfinishedSetUpIsRunAgainOnTheNextStart) {
  // The two failure points come after the import: the set-up script, and the terminate that
  // restarts the distribution. Each expected error carries the output of the test wsl.exe
  // verbatim, including its \r\n.
  const struct {
    std::vector<std::pair<const char*, const char*>> switches;
    const char* error;
  } cases[] = {
      {{{"SF_WSL_SETUP_FAILS", "1"}},
       "setting up the distribution failed (exit code: 1): useradd: cannot lock /etc/passwd; try again later.\r\n"},
      {{{"SF_WSL_EXIT_ON", "--terminate"}, {"SF_WSL_EXIT", "1"}},
       "restarting the distribution failed (exit code: 1): The operation completed successfully.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // The fixture constructor resets only once, so each case removes the distribution and
    // recreates the data folder itself.
    wsl_.remove_distribution("Sallowfen");
    fs::remove_all(data_);
    fs::create_directories(data_);
    for (const auto& [name, value] : c.switches) env_.set(name, value);
    auto failed = provision_once();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(display(failed.error()), c.error);
    EXPECT_TRUE(fs::exists(image()));
    // The marker is written only after both set-up and restart succeed, so the next start plans
    // finish_setup.
    EXPECT_FALSE(fs::exists(wsl_ready_marker(data_)));

    // The switches are cleared so the second run succeeds.
    for (const auto& [name, value] : c.switches) env_.set(name, std::nullopt);
    const auto before = static_cast<std::ptrdiff_t>(wsl_.argvs().size());
    auto finished = provision_once();
    ASSERT_TRUE(finished.ok()) << display(finished.error());
    const auto calls = wsl_.argvs();
    // The second run adds only the checks, the set-up and the terminate. No import is needed, and
    // no progress event is emitted.
    EXPECT_EQ(std::vector<json>(calls.begin() + before, calls.end()),
              concat(checks, {making_calls()[1], making_calls()[2]}));
    EXPECT_TRUE(events_.empty());
    // The kept image is deleted only once the finished set-up succeeds.
    EXPECT_FALSE(fs::exists(image()));
    EXPECT_TRUE(fs::exists(wsl_ready_marker(data_)));
    EXPECT_EQ(test::read_file(distribution() / "etc/wsl.conf"), wsl_conf);
    EXPECT_NE(test::read_file(distribution() / "etc/passwd").find("\nsallowfen:"), std::string::npos);
  }
}

// The whole bring-up from nothing: the distribution is made, the service is installed and started
// in it as its user, and the exit stops it.
TEST_F(WslProvisionTest, BringUpFromNothingRunsTheServiceAsTheDistributionsUser) {
  test::Processes processes;
  const Host host{HostKind::wsl, data_};
  test::ProgressLog progress;
  auto running = test::run(ensure_running(host, data_ / up_log_name, progress.sink(),
                                          WaitPolicy{std::chrono::seconds(60), std::chrono::milliseconds(50)}));
  ASSERT_TRUE(running.ok()) << display(running.error());
  ASSERT_TRUE(running->launcher.has_value());
  const int launcher = running->launcher->id();
  // The launcher and the service are registered so they are cleaned up if an assertion stops the
  // test early.
  processes.add(launcher);
  const fs::path guest_home = wsl_.home_of("Sallowfen", "sallowfen");
  const auto service = test::service_pid(guest_home / ".config");
  ASSERT_TRUE(service.has_value());
  processes.add(*service);

  // Every step of the bring-up from nothing, in order; "check" comes after the distribution is
  // made.
  EXPECT_EQ(progress.ids(),
            (std::vector<std::string>{"prepare", "download", "wsl", "check", "install", "start", "ready"}));
  EXPECT_TRUE(running->installed_now);
  EXPECT_TRUE(fs::exists(guest_home / ".local/bin/sallowfen"));
  std::string environ = test::read_file("/proc/" + std::to_string(*service) + "/environ");
  // /proc/<pid>/environ separates entries with NUL bytes; turning them into newlines lets each
  // search match one whole entry between two newlines.
  std::replace(environ.begin(), environ.end(), '\0', '\n');
  EXPECT_NE(environ.find("\nUSER=sallowfen\n"), std::string::npos);
  EXPECT_NE(environ.find("\nHOME=" + guest_home.string() + "\n"), std::string::npos);

  // shutdown_host stops the launcher, and its last wsl.exe call is the terminate. The service is
  // polled for because terminating the distribution ends every process in it, which may take a
  // moment.
  test::run_void([&] { return shutdown_host(std::move(running->launcher), host); });
  EXPECT_TRUE(test::process_gone(launcher));
  EXPECT_EQ(wsl_.argvs().back(), json({"--terminate", "Sallowfen"}));
  EXPECT_TRUE(test::wait_until([&] { return test::process_gone(*service); }));
}

}  // namespace
}  // namespace sf::host
