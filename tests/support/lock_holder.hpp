#pragma once
// Another program that holds a folder's lock, as one in the middle of editing the files there.
#include <filesystem>
#include <memory>

#include "support/child_server.hpp"

namespace sf::test {

// flock(1) keeping the folder's lock until it is stopped (or the test process is gone).
class FolderLock {
 public:
  // Returns once the lock is held. Throws std::runtime_error when it never is.
  explicit FolderLock(const std::filesystem::path& dir);

  // Stops the holder and returns once the system lets the lock go, which may come a moment after
  // the holder has been collected. Throws std::runtime_error when it never does.
  void stop();

 private:
  std::filesystem::path dir_;
  ChildServer holder_;
};

std::unique_ptr<FolderLock> hold_folder_lock(const std::filesystem::path& dir);

}  // namespace sf::test
