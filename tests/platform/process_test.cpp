/*
 * Tests the process layer. run_captured runs a Command and collects its standard output, standard
 * error and exit status, and spawn starts a child with a Stdio choice for each stream. try_wait,
 * wait and kill act on a Child whose handle is a pidfd, and ChildSet stops the runs registered
 * with it. The ok helpers unwrap results and throw on failure, so tests can use values directly.
 * Further cases cover inherited descriptors and signal state, letting go of a child that is still
 * running or already ended, cancelling a wait, and destroying a runtime while a wait is pending.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/runtime.hpp"
#include "support/async.hpp"
#include "support/child_server.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::string_literals;
using sf::ExitCode;
using sf::ExitStatus;
using sf::KilledBySignal;
using namespace sf::platform;

// The script runs through sh -c, with no environment changes in the third field.
Command sh(std::string script) { return Command{"sh", {"-c", std::move(script)}, {}, 0}; }

// Throwing turns a failed run into a test error, so each call does not need its own result check.
Output run_ok(const Command& cmd) {
  auto r = sf::test::run(run_captured(cmd));
  if (!r) throw std::runtime_error("run_captured failed: " + r.error().message());
  return std::move(r).value();
}

Spawned spawn_ok(const Command& cmd, Stdio in, Stdio out, Stdio err) {
  auto r = spawn(cmd, std::move(in), std::move(out), std::move(err));
  if (!r) throw std::runtime_error("spawn failed: " + r.error().message());
  return std::move(r).value();
}

ExitStatus wait_ok(Child& child) {
  auto r = sf::test::run(wait(child));
  if (!r) throw std::runtime_error("wait failed: " + r.error().message());
  return r.value();
}

// Blocks until the child has ended, leaving it to be collected by the code under test.
void await_end_uncollected(const Child& child) {
  siginfo_t info{};
  // WNOWAIT blocks until the child ends but leaves its status in place, so the code under test can
  // still collect it. P_PIDFD takes the child's handle as a pidfd.
  ASSERT_EQ(::waitid(P_PIDFD, static_cast<id_t>(child.handle()), &info, WEXITED | WNOWAIT), 0);
}

std::string read_all(FileHandle& h) {
  std::string s;
  char buf[4096];
  // Reads until end of file or an error. The read blocks, so this returns only once every writer
  // has closed the pipe.
  for (ssize_t n; (n = ::read(h.get(), buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

std::string status_text(const ExitStatus& s) { return sf::exit_status_text(s); }

TEST(RunCaptured, ReportsExitCodes) {
  // 255 is the highest exit code that a process can report.
  for (int code : {0, 1, 3, 255}) {
    const auto out = run_ok(sh("exit " + std::to_string(code)));
    EXPECT_EQ(status_text(out.status), status_text(ExitCode{code}));
  }
}

TEST(RunCaptured, KeepsStreamsApartAndBytesRaw) {
  // The NUL and \377 bytes show that output is kept as raw bytes and not cut at a NUL. The s
  // suffix keeps the NUL inside the expected string.
  const auto out = run_ok(sh(R"(printf 'out\0put\377'; printf 'err' >&2; printf '\n' >&2; exit 4)"));
  EXPECT_EQ(out.out, "out\0put\377"s);
  EXPECT_EQ(out.err, "err\n");
  EXPECT_EQ(status_text(out.status), "exit code: 4");
}

TEST(RunCaptured, PassesArgumentsVerbatim) {
  // No shell is involved, so spaces, quotes, '*' and '$HOME' arrive as they are, and the empty
  // argument still yields "[]".
  const auto out = run_ok(Command{"printf", {"[%s]", "a b", "", "*", "'\"\\", "$HOME"}, {}, 0});
  EXPECT_EQ(out.out, "[a b][][*]['\"\\][$HOME]");
}

// The child fills standard error first while standard output stays unread by it: a reader that
// drained one stream before the other would never finish.
TEST(RunCaptured, DrainsLargeOutputOnBothStreams) {
  // Each stream is far larger than a pipe buffer, so both must be read at the same time.
  const auto out = run_ok(sh("head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 5000000 /dev/zero | tr '\\0' o"));
  EXPECT_TRUE(sf::succeeded(out.status));
  EXPECT_EQ(out.err, std::string(3000000, 'e'));
  EXPECT_EQ(out.out, std::string(5000000, 'o'));
}

TEST(RunCaptured, AppliesEnvironmentChanges) {
  const sf::test::ScopedEnv kept("SF_TEST_KEPT", "kept"), gone("SF_TEST_GONE", "gone"), over("SF_TEST_OVER", "old");
  auto cmd = sh(R"(printf '%s|%s|%s|%s|' "${SF_TEST_KEPT-unset}" "${SF_TEST_GONE-unset}" "${SF_TEST_OVER-unset}" "${SF_TEST_NEW-unset}"; env | grep -c '^SF_TEST_OVER=')");
  // nullopt removes a variable, and a value sets or replaces one. Removing a variable that was
  // never set is harmless, and grep -c shows that the replaced variable appears once, not twice.
  cmd.env = {{"SF_TEST_GONE", std::nullopt}, {"SF_TEST_OVER", "new"}, {"SF_TEST_NEW", "a b=c"}, {"SF_TEST_NEVER", std::nullopt}};
  EXPECT_EQ(run_ok(cmd).out, "kept|unset|new|a b=c|1\n");
}

TEST(RunCaptured, MissingProgramIsAnErrorCode) {
  // A program looked up on PATH and one given by absolute path both fail with
  // no_such_file_or_directory.
  for (const char* program : {"sf-no-such-program", "/nonexistent/sf-no-such-program"}) {
    auto r = sf::test::run(run_captured(Command{program, {}, {}, 0}));
    ASSERT_FALSE(r.ok()) << program;
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory) << program;
  }
}

TEST(RunCaptured, SignalDeathIsKilledBySignal) {
  for (int sig : {SIGTERM, SIGKILL, SIGSEGV}) {
    // The shell sends the signal to itself through $$.
    const auto out = run_ok(sh("kill -" + std::to_string(sig) + " $$"));
    ASSERT_TRUE(std::holds_alternative<KilledBySignal>(out.status)) << status_text(out.status);
    EXPECT_EQ(std::get<KilledBySignal>(out.status).signal, sig);
    EXPECT_FALSE(sf::succeeded(out.status));
  }
}

// A child past a limit is stopped rather than awaited: each would otherwise sleep on for a minute.
TEST(RunCaptured, LimitsStopTheChildWithTheirOwnError) {
  using namespace std::chrono_literals;
  struct Case {
    const char* script;
    CaptureLimits limits;
    std::errc expected;
  };
  // Each case's limits are a byte cap and an optional time limit. Too much output on either stream
  // gives file_too_large even when a time limit is also set, and "sleep 60 & wait" still times out
  // while the shell waits on its background job.
  const Case cases[] = {
      {"head -c 10000 /dev/zero; sleep 60", {4096, std::nullopt}, std::errc::file_too_large},
      {"head -c 10000 /dev/zero >&2; sleep 60", {4096, 30s}, std::errc::file_too_large},
      {"sleep 60", {SIZE_MAX, 200ms}, std::errc::timed_out},
      {"sleep 60 & wait", {4096, 200ms}, std::errc::timed_out},
  };
  for (const auto& c : cases) {
    auto r = sf::test::run(run_captured(sh(c.script), Stdio::null(), c.limits));
    ASSERT_FALSE(r.ok()) << c.script;
    EXPECT_EQ(r.error(), c.expected) << c.script;
  }
  // Up to the limit the output is whole.
  auto r = sf::test::run(run_captured(sh("head -c 4096 /dev/zero"), Stdio::null(), {4096, 30s}));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value().out.size(), 4096u);
}

TEST(Spawn, ChildInheritsOnlyTheStandardStreams) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // $$ is the shell's own process, so ls lists the shell's descriptors. The leaked descriptor and
  // both pipe ends, none of them close-on-exec, must not appear.
  const auto out = run_ok(sh("ls /proc/$$/fd"));
  EXPECT_EQ(out.out, "0\n1\n2\n");
  ::close(leaked);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

// glibc's posix_spawn leaves its two internal signals ignored in the child, out of our reach;
// the signals of the program's own are checked.
TEST(Spawn, ChildStartsWithDefaultSignalHandling) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  // The parent blocks SIGUSR1 and ignores SIGPIPE and SIGUSR2 before spawning, and the child must
  // inherit none of this.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGUSR2, SIG_IGN);
  // grep reads its own /proc/self/status, so the masks shown are the child's.
  const auto out = run_ok(Command{"grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"}, {}, 0});
  unsigned long long sig_blk = ~0ull, sig_ign = ~0ull;
  ASSERT_EQ(std::sscanf(out.out.c_str(), "SigBlk: %llx SigIgn: %llx", &sig_blk, &sig_ign), 2) << out.out;
  EXPECT_EQ(sig_blk, 0u);
  // In SigIgn, signal n is bit n - 1, so SIGPIPE, signal 13, is bit 12.
  for (int sig : {SIGPIPE, SIGUSR2}) EXPECT_EQ(sig_ign & (1ull << (sig - 1)), 0u) << sig;
}

TEST(Spawn, NullStreamsAreDevNull) {
  // The shell reports on standard error where descriptors 0 and 1 point, then cat meets end of
  // input at once, and echo writes into /dev/null.
  auto s = spawn_ok(sh(R"(links=$(readlink /proc/$$/fd/0 /proc/$$/fd/1); echo "$links" >&2; cat; echo to-null)"),
                    Stdio::null(), Stdio::null(), Stdio::pipe());
  // No pipe was asked for on standard output, so no pipe handle is returned for it.
  EXPECT_FALSE(s.stdout_pipe.valid());
  EXPECT_EQ(read_all(s.stderr_pipe), "/dev/null\n/dev/null\n");
  EXPECT_TRUE(sf::succeeded(wait_ok(s.child)));
}

TEST(Spawn, FileStreamsUseTheGivenHandles) {
  sf::test::TempHome home;
  const auto input = home.path() / "in.txt", output = home.path() / "out.txt";
  sf::test::write_file(input, "from a file\n");
  // Both handles are close-on-exec, yet they still become the child's standard input and output.
  FileHandle in(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
  FileHandle out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(in.valid() && out.valid());
  auto s = spawn_ok(sh("cat; echo to stderr >&2"), Stdio::to_file(std::move(in)), Stdio::to_file(std::move(out)),
                    Stdio::pipe());
  EXPECT_EQ(read_all(s.stderr_pipe), "to stderr\n");
  EXPECT_TRUE(sf::succeeded(wait_ok(s.child)));
  EXPECT_EQ(sf::test::read_file(output), "from a file\n");
}

TEST(Spawn, PipedStdinReachesTheChild) {
  auto s = spawn_ok(Command{"tr", {"a-z", "A-Z"}, {}, 0}, Stdio::pipe(), Stdio::pipe(), Stdio::inherit());
  ASSERT_EQ(::write(s.stdin_pipe.get(), "hello", 5), 5);
  // Closing the pipe lets tr see the end of its input and exit. Otherwise read_all would block.
  s.stdin_pipe.reset();
  EXPECT_EQ(read_all(s.stdout_pipe), "HELLO");
  EXPECT_TRUE(sf::succeeded(wait_ok(s.child)));
}

TEST(TryWait, NothingWhileRunningThenTheCachedStatus) {
  // cat keeps the child running until its input is closed.
  auto s = spawn_ok(sh("cat; exit 7"), Stdio::pipe(), Stdio::null(), Stdio::inherit());
  auto before = try_wait(s.child);
  ASSERT_TRUE(before.ok());
  EXPECT_FALSE(before->has_value());

  s.stdin_pipe.reset();
  await_end_uncollected(s.child);
  // Two calls in a row must both return the status, the second from the value kept in the Child.
  for (int i = 0; i < 2; ++i) {
    auto after = try_wait(s.child);
    ASSERT_TRUE(after.ok());
    ASSERT_TRUE(after->has_value());
    EXPECT_EQ(status_text(**after), "exit code: 7");
  }
  // After the status has been collected, wait still returns the same status.
  ASSERT_TRUE(s.child.status().has_value());
  EXPECT_EQ(status_text(wait_ok(s.child)), "exit code: 7");
}

TEST(Kill, StopsARunningChild) {
  auto s = spawn_ok(Command{"sleep", {"1000"}, {}, 0}, Stdio::null(), Stdio::null(), Stdio::inherit());
  // An empty error_code means the signal was sent.
  EXPECT_FALSE(kill(s.child));
  const auto status = wait_ok(s.child);
  ASSERT_TRUE(std::holds_alternative<KilledBySignal>(status));
  EXPECT_EQ(std::get<KilledBySignal>(status).signal, SIGKILL);
  EXPECT_FALSE(kill(s.child)) << "a collected child counts as terminated";
}

TEST(Kill, AnEndedChildCountsAsTerminated) {
  auto s = spawn_ok(Command{"true", {}, {}, 0}, Stdio::null(), Stdio::null(), Stdio::inherit());
  await_end_uncollected(s.child);
  EXPECT_FALSE(kill(s.child));
  EXPECT_EQ(status_text(wait_ok(s.child)), "exit code: 0");
}

TEST(Child, DroppingTheHandleLeavesTheProcessRunning) {
  pid_t pid;
  {
    auto s = spawn_ok(Command{"sleep", {"1000"}, {}, 0}, Stdio::null(), Stdio::null(), Stdio::inherit());
    // The Child and its handle are dropped at the end of this scope.
    pid = s.child.id();
  }
  EXPECT_EQ(::kill(pid, 0), 0);
  siginfo_t info{};
  // With WNOHANG, a child that is still running leaves si_pid at 0.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
  EXPECT_EQ(info.si_pid, 0) << "the child has ended";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Whether the process is no child of ours any more: its status has been collected.
bool collected(pid_t pid) {
  siginfo_t info{};
  // ECHILD means the pid is no longer a child of this process. WNOWAIT keeps the check itself from
  // collecting a child that has ended.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

// Waits a generous while for the status to be collected by the code under test.
bool collected_soon(pid_t pid) {
  return sf::test::wait_until([pid] { return collected(pid); });
}

TEST(Child, ALetGoChildRunsOnAndIsCollectedWhenItEnds) {
  // Let go by dropping the handle, and by putting another child in its place.
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "dropped");
    FileHandle input;
    pid_t pid = 0;
    {
      auto s = spawn_ok(sh("read line"), Stdio::pipe(), Stdio::null(), Stdio::inherit());
      pid = s.child.id();
      input = std::move(s.stdin_pipe);
      if (replaced) {
        // Assigning another Child lets go of the first one. Waiting on the replacement collects
        // it, so only the first child is left outstanding.
        s.child = spawn_ok(Command{"true", {}, {}, 0}, Stdio::null(), Stdio::null(), Stdio::inherit()).child;
        wait_ok(s.child);
      }
    }
    // Letting go neither kills the child nor collects it while it still runs.
    EXPECT_FALSE(collected(pid));
    EXPECT_EQ(::kill(pid, 0), 0) << "the child was stopped";
    input.reset();  // the child reads the end of its input and exits
    EXPECT_TRUE(collected_soon(pid)) << "the ended child stays a zombie";
  }
}

TEST(Child, AnEndedChildIsCollectedWhenLetGo) {
  pid_t pid = 0;
  {
    auto s = spawn_ok(Command{"true", {}, {}, 0}, Stdio::null(), Stdio::null(), Stdio::inherit());
    pid = s.child.id();
    // The child has ended but has not been collected when its handle is dropped, so collection at
    // the end of the scope is expected at once, without waiting.
    await_end_uncollected(s.child);
  }
  EXPECT_TRUE(collected(pid));
}

// Short children awaited on several threads, so that ends often come while a wait is being set
// up (the reactor may see the end before the wait is queued).
TEST(Wait, CompletesOnAMultiThreadedRuntime) {
  // Four threads make it likely that a child ends while its wait is still being set up.
  Runtime rt(4);
  rt.block_on([]() -> boost::asio::awaitable<void> {
    for (int i = 0; i < 200; ++i) {
      auto s = spawn_ok(Command{"true", {}, {}, 0}, Stdio::null(), Stdio::null(), Stdio::inherit());
      auto r = co_await wait(s.child);
      EXPECT_TRUE(r.ok() && sf::succeeded(r.value()));
    }
  }());
}

TEST(Wait, CancellingLeavesTheChildRunning) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto s = spawn_ok(Command{"sleep", {"1000"}, {}, 0}, Stdio::null(), Stdio::null(), Stdio::inherit());
  sf::test::run_void([&]() -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(50));
    // The timer wins after 50 ms, and the || operator then cancels the wait on the child.
    auto first = co_await (wait(s.child) || timer.async_wait(boost::asio::use_awaitable));
    EXPECT_EQ(first.index(), 1u);
  });
  auto now = try_wait(s.child);
  ASSERT_TRUE(now.ok());
  EXPECT_FALSE(now->has_value());
  EXPECT_FALSE(kill(s.child));
  EXPECT_EQ(status_text(wait_ok(s.child)), "killed by signal 9 (SIGKILL)");
}

// A run in a set ends once the set is stopped, whatever it waits for, and so does what its child
// started; a run that starts after the stop is stopped as soon as it starts.
TEST(ChildSet, StoppingEndsEachRunWithWhatItStarted) {
  sf::test::TempHome home;
  const std::string pid_file = (home.path() / "helper.pid").string();
  // The runtime goes first: a run it drops unfinished leaves the set then.
  ChildSet set;
  std::promise<sf::Result<Output, std::error_code>> ran;
  Runtime rt(2);
  boost::asio::co_spawn(
      rt.executor(),
      [&]() -> boost::asio::awaitable<void> {
        // The shell writes the pid of its background sleep to pid_file and waits for it. Passing
        // &set registers the run with the ChildSet.
        ran.set_value(co_await run_captured(sh("sleep 1000 & echo $! > " + pid_file + "; wait"), Stdio::null(), {}, &set));
      },
      boost::asio::detached);
  // Waiting for the newline makes sure the whole pid has been written before it is parsed.
  ASSERT_TRUE(sf::test::wait_until([&] { return sf::test::read_file(pid_file).ends_with('\n'); }));
  const int helper = std::stoi(sf::test::read_file(pid_file));
  // Whatever the test finds, the helper does not outlive it.
  struct KillHelper {
    int pid;
    // This runs on every exit from the test, including failed assertions.
    ~KillHelper() {
      if (!sf::test::process_ended(pid)) ::kill(pid, SIGKILL);
    }
  } kill_helper{helper};
  std::promise<void> all_stopped;
  // The completion handler ignores any exception and only marks that stop_all has returned.
  boost::asio::co_spawn(rt.executor(), set.stop_all(), [&all_stopped](const std::exception_ptr&) { all_stopped.set_value(); });
  // The limits only keep a broken stop from holding the test for ever.
  ASSERT_EQ(all_stopped.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the stop waits for a run that goes on";
  auto run = ran.get_future();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the run goes on";
  auto stopped = run.get();
  ASSERT_TRUE(stopped.ok()) << stopped.error().message();
  EXPECT_EQ(status_text(stopped->status), "killed by signal 9 (SIGKILL)");
  // The grandchild started by the shell must end as well, not only the shell.
  EXPECT_TRUE(sf::test::wait_until([&] { return sf::test::process_ended(helper); })) << "the child's own child still runs";

  // The set has already been stopped, so this new run is killed as soon as it starts.
  auto late = sf::test::run(run_captured(sh("sleep 1000"), Stdio::null(), {}, &set));
  ASSERT_TRUE(late.ok()) << late.error().message();
  EXPECT_EQ(status_text(late->status), "killed by signal 9 (SIGKILL)");
}

TEST(Wait, APendingWaitDoesNotHoldUpRuntimeDestruction) {
  auto s = spawn_ok(Command{"sleep", {"1000"}, {}, 0}, Stdio::null(), Stdio::null(), Stdio::inherit());
  auto rt = std::make_unique<Runtime>(2);
  std::promise<void> waiting;
  boost::asio::co_spawn(
      rt->executor(),
      [&]() -> boost::asio::awaitable<void> {
        waiting.set_value();
        co_await wait(s.child);
        ADD_FAILURE() << "the wait ended";
      },
      boost::asio::detached);
  waiting.get_future().get();
  // Destroying the runtime must not wait for the pending wait, which is never resumed. The child
  // is still running afterwards and is killed and collected below.
  rt.reset();
  EXPECT_FALSE(kill(s.child));
  EXPECT_EQ(status_text(wait_ok(s.child)), "killed by signal 9 (SIGKILL)");
}

}  // namespace
