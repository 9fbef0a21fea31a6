#pragma once
// Bounded polling for tests: what a test waits for happens in another thread or process, and the
// limit only keeps a broken test from hanging; it measures nothing.
#include <chrono>
#include <functional>
#include <thread>

namespace sf::test {

// Polls `done` every `every` (20 ms unless given) for at most `limit`; true once it holds.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::steady_clock::duration limit = std::chrono::seconds(60),
                       std::chrono::steady_clock::duration every = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace sf::test
