#pragma once
// Another program that holds a folder's lock, as one in the middle of editing the files there.
#include <filesystem>
#include <memory>

#include "support/child_server.hpp"

namespace sf::test {

// flock(1) keeping the folder's lock until the holder is stopped (or the test process is gone);
// returns once the lock is held, and stop() returns once it is let go. Throws std::runtime_error
// when it never is held.
std::unique_ptr<ChildServer> hold_folder_lock(const std::filesystem::path& dir);

}  // namespace sf::test
