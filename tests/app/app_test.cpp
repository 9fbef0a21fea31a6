// The App state around a start: the data directory, host_start's answers, what it keeps, and
// starts that overlap.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <csignal>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "host/shutdown.hpp"
#include "support/bring_up.hpp"
#include "support/http_fixture.hpp"
#include "support/standin.hpp"

namespace sf::app {
namespace {

namespace fs = std::filesystem;

// The first two checks show that unsetting XDG_DATA_HOME gives the same folder under HOME. Only
// with HOME gone as well does the path move to the temporary directory, into a folder named with
// the effective user id, so users sharing that directory do not meet.
TEST(AppDataDirTest, IsLocalAppDataOrAFolderOfThisUserUnderTheTemporaryDirectory) {
  test::TempHome home;
  EXPECT_EQ(app_data_dir(), home.path() / ".local/share" / app_identifier);
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(app_data_dir(), home.path() / ".local/share" / app_identifier);
  ::unsetenv("HOME");
  EXPECT_EQ(app_data_dir(),
            fs::temp_directory_path() / ("sallowfen-" + std::to_string(::geteuid())) / app_identifier);
}

class HostStartTest : public testing::Test {
 protected:
  // home_ is declared first, so its home is in place when this body calls app_data_dir().
  HostStartTest() {
    app_.host = host::Host{host::HostKind::native, app_data_dir()};
    app_.data_dir = app_.host.data_dir;
    app_.wait = host::WaitPolicy{std::chrono::seconds(60), std::chrono::milliseconds(50)};
  }
  // The destructor body runs before the members are destroyed, so the stop happens while home_ and
  // processes_ still exist.
  ~HostStartTest() override {
    // What a start left in App is stopped the way the exit stops it.
    if (auto launcher = take_running_host(app_)) stop(std::move(launcher));
  }

  // test::run drives the host_start coroutine to its end and hands back its result.
  Result<Started, std::string> start(test::ProgressLog& progress) { return test::run(host_start(app_, progress.sink())); }
  void stop(std::optional<platform::Child> launcher) {
    test::run_void([&] { return host::shutdown_host(std::move(launcher), app_.host); });
  }
  std::optional<host::Connection> saved_connection() const {
    return host::parse_connection(test::read_file(home_.path() / ".config/sallowfen/client.json"));
  }

  test::TempHome home_;
  test::Processes processes_;
  App app_;
};

// With nothing installed, host_start runs all five steps. Since it launched the service itself, it
// keeps the launcher in running_host.
TEST_F(HostStartTest, FreshHomeBringsTheServiceUpAndKeepsItsLauncher) {
  test::ReleaseServer server(home_.path());
  test::ProgressLog progress;
  auto answer = start(progress);
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_TRUE(app_.running_host.has_value());
  processes_.add(app_.running_host->id());

  const auto saved = saved_connection();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(answer->url, saved->url);
  EXPECT_EQ(answer->installed_now, true);
  EXPECT_EQ(progress.ids(), (std::vector<std::string>{"prepare", "check", "install", "start", "ready"}));
  const auto stored = service_connection(app_);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->key, saved->key);
  EXPECT_EQ(test::service_pid(home_.path() / ".config"), app_.running_host->id());
  EXPECT_TRUE(fs::is_regular_file(app_.data_dir / "sallowfen-up.log"));
}

// A service that is already answering is used as it is: there is no install or start step,
// installed_now is false, and no launcher is kept, since this start launched none. Its connection
// is still stored in App.
TEST_F(HostStartTest, ServiceFoundRunningIsStoredWithoutALauncher) {
  test::install_standin_tool(home_.path());
  const auto service = test::start_service(home_.path(), processes_);
  ASSERT_TRUE(service.has_value());
  test::ProgressLog progress;
  auto answer = start(progress);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->url, service->connection.url);
  EXPECT_EQ(answer->installed_now, false);
  EXPECT_EQ(progress.ids(), (std::vector<std::string>{"prepare", "check", "ready"}));
  EXPECT_FALSE(app_.running_host.has_value());
  EXPECT_EQ(service_connection(app_)->key, service->connection.key);
}

// Both coroutines are spawned before io.run, so they interleave on the one thread. The second
// start finds the first under way, waits for it, and gets an answer with only the URL and no
// progress steps of its own.
TEST_F(HostStartTest, SecondStartWaitsForTheFirstAndTakesTheEarlyAnswer) {
  test::ReleaseServer server(home_.path());
  test::ProgressLog first_progress, second_progress;
  std::optional<Result<Started, std::string>> first, second;
  boost::asio::io_context io;
  auto start_into = [this](test::ProgressLog& progress, auto& into) -> boost::asio::awaitable<void> {
    into.emplace(co_await host_start(app_, progress.sink()));
  };
  boost::asio::co_spawn(io, start_into(first_progress, first), boost::asio::detached);
  boost::asio::co_spawn(io, start_into(second_progress, second), boost::asio::detached);
  io.run();
  if (app_.running_host) processes_.add(app_.running_host->id());

  ASSERT_TRUE(first.has_value() && first->ok());
  ASSERT_TRUE(second.has_value() && second->ok()) << second->error();
  EXPECT_EQ(first->value().installed_now, true);
  EXPECT_EQ(first_progress.ids().size(), 5u);
  // The early answer names only the URL.
  EXPECT_EQ(second->value().url, first->value().url);
  EXPECT_EQ(second->value().installed_now, std::nullopt);
  EXPECT_TRUE(second_progress.steps.empty());
}

// Stopping the service leaves its connection stored. The next start probes it, finds nothing
// answering, and starts the service again without an install, with a new key that is saved both to
// the file and to App.
TEST_F(HostStartTest, StoredServiceThatDiedIsBroughtUpAgain) {
  test::install_standin_tool(home_.path());
  test::ProgressLog progress;
  ASSERT_TRUE(start(progress).ok());
  ASSERT_TRUE(app_.running_host.has_value());
  const auto before = service_connection(app_).value();
  stop(take_running_host(app_));
  ASSERT_FALSE(test::answering_service().has_value());

  test::ProgressLog again;
  auto answer = start(again);
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_TRUE(app_.running_host.has_value());
  processes_.add(app_.running_host->id());
  EXPECT_EQ(again.ids(), (std::vector<std::string>{"prepare", "check", "start", "ready"}));
  EXPECT_EQ(answer->url, saved_connection()->url);
  EXPECT_EQ(answer->installed_now, false);
  const auto after = service_connection(app_).value();
  EXPECT_NE(after.key, before.key);
  EXPECT_EQ(after.key, saved_connection()->key);
}

TEST_F(HostStartTest, AfterTwoStartsThatEachKeptALauncherTheExitStopsOnlyTheLast) {
  test::install_standin_tool(home_.path());
  test::ProgressLog progress;
  ASSERT_TRUE(start(progress).ok());
  ASSERT_TRUE(app_.running_host.has_value());
  const int first = app_.running_host->id();
  processes_.add(first);
  // The first service stops answering while its launcher lives on (and its pid file is lost), so
  // the next start launches a second one.
  ASSERT_EQ(::kill(first, SIGSTOP), 0);
  // Without the pid file, the next start has no record of the frozen service.
  fs::remove(home_.path() / ".config/sallowfen/up.pid");

  test::ProgressLog again;
  auto answer = start(again);
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_TRUE(app_.running_host.has_value());
  // The second start overwrote running_host, so only the second launcher can still be taken.
  const int second = app_.running_host->id();
  processes_.add(second);
  ASSERT_NE(second, first);

  stop(take_running_host(app_));  // what the exit does
  EXPECT_TRUE(test::process_gone(second));
  EXPECT_FALSE(test::process_gone(first)) << "the launcher the second start replaced was stopped";
}

// For the data directory's tests, a bring-up that fails at once: wsl with no wsl.exe.
class DataDirTest : public HostStartTest {
 protected:
  // SystemRoot is pointed at a folder that does not exist. The data directory lies under a/b,
  // neither of which exists yet, so the start has to make the whole path.
  DataDirTest() {
    env_.set("SystemRoot", (home_.path() / "NoWindows").string());
    app_.host = host::Host{host::HostKind::wsl, home_.path() / "a/b" / app_identifier};
    app_.data_dir = app_.host.data_dir;
  }

  test::EnvScope env_;
};

TEST_F(DataDirTest, IsMadeForThisUserOnly) {
  test::ProgressLog progress;
  EXPECT_FALSE(start(progress).ok());
  // The failure comes after the prepare step, so the folder was made before the bring-up failed.
  EXPECT_EQ(progress.ids().front(), "prepare");
  struct stat st {};
  ASSERT_EQ(::stat(app_.data_dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask 07777 keeps the setuid, setgid and sticky bits, so the folder must be exactly rwx for
  // its owner and nothing else.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

// Each failed start must keep the stored connection. The fixture's log keeps every request, so it
// shows one more probe of the stored URL after each start: 1, then 2.
TEST_F(DataDirTest, AStaleConnectionStaysAfterAFailedStartAndIsProbedAgain) {
  test::HttpFixture stale;
  app_.connection = host::Connection{stale.url("/s401"), "old-key"};
  for (int start_number = 1; start_number <= 2; ++start_number) {
    test::ProgressLog progress;
    EXPECT_FALSE(start(progress).ok());
    const auto kept = service_connection(app_);
    ASSERT_TRUE(kept) << "the failed start dropped the stored connection";
    EXPECT_EQ(kept->url, stale.url("/s401"));
    EXPECT_EQ(kept->key, "old-key");
    std::size_t probes = 0;
    // Each log entry is an array whose first element is the requested path.
    for (const auto& entry : nlohmann::json::parse(stale.log())) probes += entry[0] == "/s401/v1/project" ? 1 : 0;
    EXPECT_EQ(probes, static_cast<std::size_t>(start_number)) << "each start probes the stored service first";
  }
}

TEST_F(DataDirTest, OfAnotherUserIsRefused) {
  fs::create_directories(app_.data_dir);
  // Handing the folder to another owner works only as root; otherwise the test is skipped.
  if (::chown(app_.data_dir.c_str(), 4242, 4242) != 0) GTEST_SKIP() << "cannot give a folder away: not root";
  test::ProgressLog progress;
  auto answer = start(progress);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), std::strerror(EACCES));
  // Unlike a failed bring-up, this refusal comes before the prepare step, so no progress is
  // reported at all.
  EXPECT_TRUE(progress.steps.empty());
}

TEST_F(DataDirTest, UnderTheTemporaryDirectoryAFolderAnotherUserMadeFirstIsRefused) {
  // No home: the data directory falls back to this user's folder in the shared temporary
  // directory, which someone else made first and left open to everyone.
  const fs::path shared = home_.path() / "tmp";
  fs::create_directory(shared);
  // shared is open to everyone and has the sticky bit, like a system temporary directory.
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  // With TMPDIR set, fs::temp_directory_path() returns shared, which the assertion on theirs
  // confirms.
  const test::ScopedEnv tmpdir("TMPDIR", shared.string());
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  app_.data_dir = app_data_dir();
  app_.host.data_dir = app_.data_dir;
  // theirs is the per-user sallowfen-<euid> folder that the data directory falls back into.
  const fs::path theirs = app_.data_dir.parent_path();
  ASSERT_EQ(theirs.parent_path(), shared);
  fs::create_directory(theirs);
  // perms::all makes the folder 0777, writable by anyone.
  fs::permissions(theirs, fs::perms::all);
  if (::chown(theirs.c_str(), 4242, 4242) != 0) GTEST_SKIP() << "cannot give a folder away: not root";

  test::ProgressLog progress;
  auto answer = start(progress);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), std::strerror(EACCES));
  EXPECT_TRUE(progress.steps.empty());
  EXPECT_FALSE(fs::exists(app_.data_dir)) << "nothing is made inside the other user's folder";
}

}  // namespace
}  // namespace sf::app
