#pragma once
// Child processes: a command description, spawning with chosen standard streams, and a handle
// that can be queried, killed and awaited. Children inherit no descriptor but their three
// standard streams, and dropping a handle never stops the child.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_handle.hpp"
#include "util/exit_status.hpp"
#include "util/result.hpp"

namespace sf::platform {

// Windows process-creation flag that keeps a console child from opening a window. <windows.h>
// (which Asio pulls in there) defines the same name as a macro; the constant takes its place so
// the code that uses it reads the same on every platform.
#ifdef CREATE_NO_WINDOW
#undef CREATE_NO_WINDOW
#endif
inline constexpr std::uint32_t CREATE_NO_WINDOW = 0x08000000;

struct Command {
  // A name without a directory is looked up on the program search path.
  std::filesystem::path program;
  std::vector<std::string> args;
  // Changes to the inherited environment: a value sets the variable, nullopt removes it.
  std::map<std::string, std::optional<std::string>> env;
  // Windows process-creation flags; kept on every platform so the preparation is the same.
  std::uint32_t creation_flags = 0;
};

struct Stdio {
  enum class Kind { inherit, null, pipe, file };
  Kind kind = Kind::inherit;
  FileHandle file;  // for Kind::file: the handle the child gets (the caller keeps its own copy)

  static Stdio inherit() { return {}; }
  static Stdio null() { return {Kind::null, {}}; }
  static Stdio pipe() { return {Kind::pipe, {}}; }
  static Stdio to_file(FileHandle h) { return {Kind::file, std::move(h)}; }
};

class Child {
 public:
#ifdef _WIN32
  using id_t = unsigned long;
#else
  using id_t = int;
#endif
  Child() = default;
  Child(id_t id, FileHandle handle) : id_(id), handle_(std::move(handle)) {}
  Child(Child&&) noexcept = default;
  Child& operator=(Child&& other) noexcept {
    if (this != &other) {
      release();
      id_ = other.id_;
      handle_ = std::move(other.handle_);
      status_ = other.status_;
    }
    return *this;
  }
  // A child dropped (or replaced) before its status was collected keeps running, and its status is
  // collected when it ends, so it never lingers as a zombie.
  ~Child() { release(); }

  id_t id() const { return id_; }
  // The process handle (a pidfd on Linux, the process HANDLE on Windows).
  native_handle_t handle() const { return handle_.get(); }
  // Set once the exit status has been collected; the process no longer exists then.
  const std::optional<ExitStatus>& status() const { return status_; }
  void set_status(ExitStatus s) { status_ = s; }

 private:
  void release() noexcept;

  id_t id_ = 0;
  FileHandle handle_;
  std::optional<ExitStatus> status_;
};

// The parent's pipe ends. On Windows they are opened for overlapped I/O, as
// boost::asio::windows::stream_handle needs; on POSIX they suit posix::stream_descriptor.
struct Spawned {
  Child child;
  FileHandle stdin_pipe;   // write end, when stdin was Kind::pipe
  FileHandle stdout_pipe;  // read end, when stdout was Kind::pipe
  FileHandle stderr_pipe;  // read end, when stderr was Kind::pipe
};

// A program name without a directory is searched on this process's own program search path (a
// PATH in `cmd.env` only reaches the child). Failing to start (ENOENT for a missing program, and
// the like) is the error; nothing is thrown.
Result<Spawned, std::error_code> spawn(const Command& cmd, Stdio in, Stdio out, Stdio err);

// Whether the child has ended, without waiting; collects the status when it has.
Result<std::optional<ExitStatus>, std::error_code> try_wait(Child& child);

// Terminates the child (exit code 1 on Windows, SIGKILL on POSIX). A child that has already
// ended counts as terminated.
std::error_code kill(Child& child);

// Waits for the child to end without blocking a thread; one wait at a time per child. Cancelling
// the wait (per-operation cancellation) yields boost::asio::error::operation_aborted.
boost::asio::awaitable<Result<ExitStatus, std::error_code>> wait(Child& child);

// Children that are stopped together on request, as the program stops the agent tools' programs
// still running when it ends. A run_captured given a set enters its child there for as long as it
// runs; on POSIX the child then leads a process group of its own, so that stopping it also stops
// whatever it started.
class ChildSet {
 public:
  // A child's place in the set, for as long as its run lasts.
  class Entry {
   public:
    Entry(ChildSet* set, std::uint64_t key) : set_(set), key_(key) {}
    Entry(Entry&& o) noexcept : set_(std::exchange(o.set_, nullptr)), key_(o.key_) {}
    Entry& operator=(Entry&&) = delete;
    ~Entry() {
      if (set_ != nullptr) set_->leave(key_);
    }

   private:
    ChildSet* set_;
    std::uint64_t key_;
  };

  // `stop` ends the child; it runs under the set's lock, so never after the entry has gone. A set
  // that is stopping stops the child at once.
  Entry enter(std::function<void()> stop);

  // Stops every child in the set, and each one entered from now on as soon as it is, then waits
  // until the run of each has ended (its child collected).
  boost::asio::awaitable<void> stop_all();

  // Ends what stop_all began: children entered from now on run, for a process that goes on after
  // the stop (a run of tests that ends the tools again and again).
  void reopen();

 private:
  void leave(std::uint64_t key);

  std::mutex lock_;
  std::map<std::uint64_t, std::function<void()>> stops_;
  std::uint64_t next_ = 0;
  bool stopping_ = false;
};

struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};

struct CaptureLimits {
  std::size_t max_output = SIZE_MAX;  // bytes, for each of the two streams
  std::optional<std::chrono::steady_clock::duration> time;
};

// Runs the command with standard output and standard error captured, draining both pipes while
// waiting, and yields the status and the raw bytes of both streams. The run ends with the child:
// once it has ended, what is left in the pipes is read for a short moment, and a process it left
// running that still holds them is neither waited for nor stopped. A child that writes more than
// the limit or runs longer is killed (on POSIX together with the processes it started) and reaped,
// and the error is std::errc::file_too_large or std::errc::timed_out. With `set`, the child is in
// that set while it runs; stopped there, it ends as killed (its status says by what).
boost::asio::awaitable<Result<Output, std::error_code>> run_captured(const Command& cmd, Stdio in = Stdio::inherit(),
                                                                     CaptureLimits limits = {},
                                                                     ChildSet* set = nullptr);

}  // namespace sf::platform
