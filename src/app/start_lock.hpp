#pragma once
// An asynchronous mutex whose waiters are served in arrival order.
#include <boost/asio/awaitable.hpp>
#include <deque>
#include <functional>
#include <mutex>

namespace sf::app {

class StartLock {
 public:
  class Guard {
   public:
    explicit Guard(StartLock* lock) : lock_(lock) {}
    Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_ != nullptr) lock_->unlock();
    }

   private:
    StartLock* lock_;
  };

  // Suspends until the lock is free and this caller's turn has come.
  boost::asio::awaitable<Guard> lock();

 private:
  void unlock();

  std::mutex m_;
  bool held_ = false;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace sf::app
