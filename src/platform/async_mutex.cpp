#include "platform/async_mutex.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

namespace asio = boost::asio;

namespace sf::platform {

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [this](auto handler) {
        std::unique_lock lk(m_);
        if (!held_) {
          held_ = true;
          lk.unlock();
          asio::post(std::move(handler));
          return;
        }
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        waiters_.push_back([h] { asio::post(std::move(*h)); });
      },
      asio::use_awaitable);
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  std::function<void()> next;
  {
    std::lock_guard lk(m_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // The lock passes straight to the next waiter, so nobody can overtake it.
  next();
}

}  // namespace sf::platform
