#pragma once
// An asynchronous mutex whose waiters are served in arrival order. A waiter holds no thread: it
// is resumed on its own executor once its turn has come.
#include <boost/asio/awaitable.hpp>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace sf::platform {

class AsyncMutex {
 public:
  class Guard {
   public:
    explicit Guard(AsyncMutex* lock) : lock_(lock) {}
    Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_ != nullptr) lock_->unlock();
    }

   private:
    AsyncMutex* lock_;
  };

  // Suspends until the lock is free and this caller's turn has come.
  boost::asio::awaitable<Guard> lock();

 private:
  void unlock();

  std::mutex m_;
  bool held_ = false;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace sf::platform
