#include "platform/async_mutex.hpp"

#include <algorithm>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace sf::platform {

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
      [this](auto handler) {
        std::unique_lock lk(m_);
        if (!held_) {
          held_ = true;
          lk.unlock();
          asio::post(asio::append(std::move(handler), boost::system::error_code{}));
          return;
        }
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        auto waiter = std::make_shared<Waiter>();
        waiter->resume = [h](boost::system::error_code ec) { asio::post(asio::append(std::move(*h), ec)); };
        waiters_.push_back(waiter);
        // A cancellation that comes after the turn was handed over finds the waiter gone and does
        // nothing: the caller then has the lock, which its guard gives back.
        if (slot.is_connected())
          slot.assign([this, weak = std::weak_ptr(waiter)](asio::cancellation_type) { leave(weak); });
      },
      asio::use_awaitable);
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  std::shared_ptr<Waiter> next;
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
  next->resume({});
}

void AsyncMutex::leave(const std::weak_ptr<Waiter>& waiter) {
  std::shared_ptr<Waiter> gone;
  {
    std::lock_guard lk(m_);
    auto it = std::find(waiters_.begin(), waiters_.end(), waiter.lock());
    if (it == waiters_.end()) return;
    gone = std::move(*it);
    waiters_.erase(it);
  }
  gone->resume(asio::error::operation_aborted);
}

}  // namespace sf::platform
