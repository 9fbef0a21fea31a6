#include "support/lock_holder.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <stdexcept>

#include "platform/file_handle.hpp"

namespace sf::test {

std::unique_ptr<ChildServer> hold_folder_lock(const std::filesystem::path& dir) {
  // cat reads the holder's lifeline, so the lock goes with the holder; flock alone keeps the lock
  // (-o), so it is gone once the holder is stopped.
  auto holder = std::make_unique<ChildServer>(platform::Command{"flock", {"-o", dir.string(), "cat"}, {}, 0},
                                              platform::Stdio::null(), platform::Stdio::null());
  // Asked of the system itself, not of the lock the tests try.
  const bool held = holder->wait_until(
      [&dir] {
        const platform::FileHandle probe(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return probe.valid() && ::flock(probe.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      },
      std::chrono::seconds(60));
  if (!held) throw std::runtime_error("flock did not take the lock of " + dir.string());
  return holder;
}

}  // namespace sf::test
