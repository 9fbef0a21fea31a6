#pragma once
// An asynchronous mutex whose waiters are served in arrival order. A waiter holds no thread: it
// is resumed on its own executor once its turn has come.
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <deque>
#include <functional>
#include <memory>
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

  // Suspends until the lock is free and this caller's turn has come. A wait that is cancelled (per-
  // operation cancellation, as `||` of the awaitable operators does to the one that loses) leaves
  // the queue, without taking the turn of anyone behind it, and throws operation_aborted.
  boost::asio::awaitable<Guard> lock();

 private:
  struct Waiter {
    std::function<void(boost::system::error_code)> resume;
  };

  void unlock();
  void leave(const std::weak_ptr<Waiter>& waiter);

  std::mutex m_;
  bool held_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace sf::platform
