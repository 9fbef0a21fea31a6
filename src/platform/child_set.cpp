#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "platform/process.hpp"

namespace sf::platform {

ChildSet::Entry ChildSet::enter(std::function<void()> stop) {
  std::lock_guard held(lock_);
  if (stopping_) stop();
  const std::uint64_t key = next_++;
  stops_.emplace(key, std::move(stop));
  return Entry(this, key);
}

void ChildSet::reopen() {
  std::lock_guard held(lock_);
  stopping_ = false;
}

void ChildSet::leave(std::uint64_t key) {
  std::lock_guard held(lock_);
  stops_.erase(key);
}

boost::asio::awaitable<void> ChildSet::stop_all() {
  {
    std::lock_guard held(lock_);
    stopping_ = true;
    for (auto& [key, stop] : stops_) stop();
  }
  // A killed child ends at once, and its run collects it soon after on the runtime: a short poll
  // suits that better than a notification each run would have to give.
  boost::asio::steady_timer poll(co_await boost::asio::this_coro::executor);
  for (;;) {
    {
      std::lock_guard held(lock_);
      if (stops_.empty()) co_return;
    }
    poll.expires_after(std::chrono::milliseconds(10));
    co_await poll.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace sf::platform
