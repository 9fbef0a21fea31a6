#include "support/lock_holder.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <stdexcept>

#include "platform/file_handle.hpp"
#include "support/wait.hpp"

namespace sf::test {
namespace {

// Asked of the system itself, not of the lock the tests try.
bool held_by_another(const std::filesystem::path& dir) {
  const platform::FileHandle probe(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return probe.valid() && ::flock(probe.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace

// cat reads the holder's lifeline, so the lock goes with the holder; flock alone keeps the lock
// (-o), so it is gone once the holder is stopped.
FolderLock::FolderLock(const std::filesystem::path& dir)
    : dir_(dir),
      holder_(platform::Command{"flock", {"-o", dir.string(), "cat"}, {}, 0}, platform::Stdio::null(),
              platform::Stdio::null()) {
  if (!holder_.wait_until([this] { return held_by_another(dir_); }, std::chrono::seconds(60)))
    throw std::runtime_error("flock did not take the lock of " + dir_.string());
}

void FolderLock::stop() {
  holder_.stop();
  if (!wait_until([this] { return !held_by_another(dir_); }, std::chrono::seconds(60)))
    throw std::runtime_error("the lock of " + dir_.string() + " was not let go");
}

std::unique_ptr<FolderLock> hold_folder_lock(const std::filesystem::path& dir) {
  return std::make_unique<FolderLock>(dir);
}

}  // namespace sf::test
