#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <memory>
#include <string_view>
#include <thread>
#include <tuple>

#include "platform/capture.hpp"

extern char** environ;

namespace sf::platform {
namespace {

namespace asio = boost::asio;
using asio::posix::stream_descriptor;

std::error_code errno_code(int e = errno) { return {e, std::system_category()}; }

class SpawnFileActions {
 public:
  SpawnFileActions() { ::posix_spawn_file_actions_init(&fa_); }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&fa_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

class SpawnAttr {
 public:
  SpawnAttr() { ::posix_spawnattr_init(&attr_); }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> child_environment(const Command& cmd) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (!cmd.env.contains(std::string(env_name(entry)))) env.emplace_back(entry);
  }
  for (const auto& [name, value] : cmd.env)
    if (value) env.push_back(name + "=" + *value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Moves a descriptor the child is to receive above the standard three, so that the dup2s made in
// the child cannot overwrite one another (a parent started without standard streams hands out
// 0-2 for new descriptors).
std::error_code lift_above_std(FileHandle& h) {
  if (h.get() > STDERR_FILENO) return {};
  const int fd = ::fcntl(h.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (fd < 0) return errno_code();
  h = FileHandle(fd);
  return {};
}

// Prepares one standard stream: `child_end` receives what the child gets as `target` (left
// invalid to inherit ours), `parent_end` our end of a pipe.
std::error_code prepare_stdio(Stdio& s, int target, FileHandle& child_end, FileHandle& parent_end) {
  switch (s.kind) {
    case Stdio::Kind::inherit:
      return {};
    case Stdio::Kind::null: {
      const int fd = ::open("/dev/null", (target == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (fd < 0) return errno_code();
      child_end = FileHandle(fd);
      break;
    }
    case Stdio::Kind::file:
      if (!s.file.valid()) return errno_code(EBADF);
      child_end = std::move(s.file);
      break;
    case Stdio::Kind::pipe: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return errno_code();
      FileHandle read_end(fds[0]), write_end(fds[1]);
      child_end = target == STDIN_FILENO ? std::move(read_end) : std::move(write_end);
      parent_end = target == STDIN_FILENO ? std::move(write_end) : std::move(read_end);
      break;
    }
  }
  return lift_above_std(child_end);
}

ExitStatus to_status(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitCode{info.si_status};
  return KilledBySignal{info.si_status};
}

// Completes an asynchronous wait exactly once, from whichever comes first.
template <class Handler>
class CompleteOnce {
 public:
  explicit CompleteOnce(Handler h) : handler_(std::move(h)) {}
  void operator()(boost::system::error_code ec) {
    if (done_.test_and_set()) return;
    auto ex = asio::get_associated_executor(handler_);
    asio::post(ex, asio::append(std::move(handler_), ec));
  }

 private:
  std::atomic_flag done_;
  Handler handler_;
};

bool readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Waits until the pidfd reports the process's end.
asio::awaitable<boost::system::error_code> pidfd_readable(int pidfd) {
  stream_descriptor sd(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  sd.assign(pidfd, ec);
  if (ec) co_return ec;
  // The pidfd belongs to the Child: take it back rather than let the descriptor object close it.
  struct Release {
    stream_descriptor& sd;
    ~Release() { sd.release(); }
  } release{sd};

  // The reactor reports readiness as edges and drops an edge that comes while no wait is queued,
  // as one may between registering the pidfd and queuing the wait. So readiness is checked once
  // more after the wait is queued; whichever sees the end first completes the wait.
  constexpr auto token = asio::as_tuple(asio::use_awaitable);
  auto [result] = co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [&sd, pidfd](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto once = std::make_shared<CompleteOnce<decltype(handler)>>(std::move(handler));
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr(once)](asio::cancellation_type) {
            if (auto o = weak.lock()) (*o)(asio::error::operation_aborted);
          });
        }
        sd.async_wait(stream_descriptor::wait_read, [once](boost::system::error_code e) { (*once)(e); });
        if (readable_now(pidfd)) (*once)({});
      },
      token);
  co_return result;
}

// Collects the status of children the program let go of. One thread waits for all of them on an
// event loop of its own, so no runtime thread is held and dropping a child never blocks.
struct Reaper {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread{[this] { io.run(); }};
};

// Never destroyed: the process may end while children it let go of still run.
Reaper& reaper() {
  static Reaper* const instance = new Reaper();
  return *instance;
}

asio::awaitable<void> collect_when_ended(FileHandle pidfd) {
  co_await pidfd_readable(pidfd.get());
  siginfo_t info{};
  while (::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG) != 0 && errno == EINTR) {
  }
}

Result<Spawned, std::error_code> spawn_child(const Command& cmd, Stdio in, Stdio out, Stdio err, bool own_group);

}  // namespace

void Child::release() noexcept {
  if (!handle_.valid() || status_) return;
  // One that has ended already is collected here and now.
  if (auto ended = try_wait(*this); !ended || *ended) return;
  try {
    asio::co_spawn(reaper().io, collect_when_ended(std::move(handle_)), asio::detached);
  } catch (...) {
    // Without memory or a thread for the reaper the child still runs on; only its status is lost.
  }
}

Result<Spawned, std::error_code> spawn(const Command& cmd, Stdio in, Stdio out, Stdio err) {
  return spawn_child(cmd, std::move(in), std::move(out), std::move(err), false);
}

namespace {

// `own_group`: the child leads a new process group, so that it can be stopped together with
// whatever it starts.
Result<Spawned, std::error_code> spawn_child(const Command& cmd, Stdio in, Stdio out, Stdio err, bool own_group) {
  Spawned spawned;
  std::array<FileHandle, 3> child_ends;
  if (auto ec = prepare_stdio(in, STDIN_FILENO, child_ends[0], spawned.stdin_pipe)) return Err(ec);
  if (auto ec = prepare_stdio(out, STDOUT_FILENO, child_ends[1], spawned.stdout_pipe)) return Err(ec);
  if (auto ec = prepare_stdio(err, STDERR_FILENO, child_ends[2], spawned.stderr_pipe)) return Err(ec);

  SpawnFileActions actions;
  for (int target = 0; target < 3; ++target) {
    if (!child_ends[target].valid()) continue;
    if (int rc = ::posix_spawn_file_actions_adddup2(actions.get(), child_ends[target].get(), target))
      return Err(errno_code(rc));
  }
  // Our own descriptors are close-on-exec, but a library may have opened one without it.
  if (int rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1))
    return Err(errno_code(rc));

  SpawnAttr attr;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(attr.get(), &none);
  ::posix_spawnattr_setsigdefault(attr.get(), &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    ::posix_spawnattr_setpgroup(attr.get(), 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  ::posix_spawnattr_setflags(attr.get(), flags);

  std::vector<std::string> argv_strings;
  argv_strings.reserve(cmd.args.size() + 1);
  argv_strings.push_back(cmd.program.string());
  argv_strings.insert(argv_strings.end(), cmd.args.begin(), cmd.args.end());
  auto argv = pointers(argv_strings);
  auto env_strings = child_environment(cmd);
  auto envp = pointers(env_strings);

  pid_t pid = 0;
  if (int rc = ::posix_spawnp(&pid, argv_strings[0].c_str(), actions.get(), attr.get(), argv.data(), envp.data()))
    return Err(errno_code(rc));

  const auto pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // Without a handle the child could be neither awaited nor stopped: do not leave it running.
    const auto ec = errno_code();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return Err(ec);
  }
  spawned.child = Child(pid, FileHandle(pidfd));
  return spawned;
}

}  // namespace

Result<std::optional<ExitStatus>, std::error_code> try_wait(Child& child) {
  if (child.status()) return child.status();
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PIDFD, static_cast<id_t>(child.handle()), &info, WEXITED | WNOHANG);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Err(errno_code());
  if (info.si_pid == 0) return std::optional<ExitStatus>{};
  child.set_status(to_status(info));
  return child.status();
}

std::error_code kill(Child& child) {
  if (child.status()) return {};
  if (::syscall(SYS_pidfd_send_signal, child.handle(), SIGKILL, nullptr, 0) == 0) return {};
  // ESRCH: the process has ended already (it may still wait to be collected).
  if (errno == ESRCH) return {};
  return errno_code();
}

asio::awaitable<Result<ExitStatus, std::error_code>> wait(Child& child) {
  for (;;) {
    auto polled = try_wait(child);
    if (!polled) co_return Err(polled.error());
    if (*polled) co_return **polled;
    if (auto ec = co_await pidfd_readable(child.handle())) co_return Err(std::error_code(ec));
  }
}

asio::awaitable<Result<Output, std::error_code>> run_captured(const Command& cmd, Stdio in, CaptureLimits limits,
                                                              ChildSet* set) {
  // Only a child that may be stopped gets its own group: it is the one whose helpers must go too.
  const bool bounded = limits.time || limits.max_output != SIZE_MAX;
  auto spawned = spawn_child(cmd, std::move(in), Stdio::pipe(), Stdio::pipe(), bounded || set != nullptr);
  if (!spawned) co_return Err(spawned.error());
  Child& child = spawned->child;
  // A grandchild may hold the pipes or wait on something that never comes: the group goes too. By
  // number, not through `child`, whose status the run sets meanwhile, maybe on another thread: the
  // pidfd stays open for as long as the run lasts (a set's entry leaves before `spawned` goes), and
  // the group's id stays taken while the child or anything left of its group lives.
  auto stop_group = [id = child.id(), pidfd = child.handle()] {
    ::kill(-id, SIGKILL);
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
  };
  std::optional<ChildSet::Entry> entry;
  if (set != nullptr) entry.emplace(set->enter(stop_group));
  const auto ex = co_await asio::this_coro::executor;
  stream_descriptor out_pipe(ex, spawned->stdout_pipe.release());
  stream_descriptor err_pipe(ex, spawned->stderr_pipe.release());
  auto captured = co_await capture::collect(child, std::move(out_pipe), std::move(err_pipe), limits, stop_group);
  co_return captured;
}

}  // namespace sf::platform
