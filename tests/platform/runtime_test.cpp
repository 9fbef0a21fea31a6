#include "platform/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>
#include <thread>

namespace {

using sf::platform::Runtime;

TEST(Runtime, BlockOnRunsTheTaskOnTheRuntimeAndBlockingWorkOnThePool) {
  Runtime rt(2);
  const auto caller = std::this_thread::get_id();
  std::thread::id io_thread, pool_thread;
  rt.block_on([&]() -> boost::asio::awaitable<void> {
    io_thread = std::this_thread::get_id();
    pool_thread = co_await boost::asio::co_spawn(
        rt.blocking_executor(),
        []() -> boost::asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); },
        boost::asio::use_awaitable);
  }());
  EXPECT_NE(io_thread, caller);
  EXPECT_NE(pool_thread, caller);
  EXPECT_NE(pool_thread, io_thread);
}

TEST(Runtime, BlockOnRethrowsWhatTheTaskThrows) {
  Runtime rt;
  EXPECT_THROW(rt.block_on([]() -> boost::asio::awaitable<void> {
                 co_await boost::asio::this_coro::executor;
                 throw std::runtime_error("boom");
               }()),
               std::runtime_error);
  std::atomic<bool> ran = false;
  rt.block_on([&]() -> boost::asio::awaitable<void> {
    ran = true;
    co_return;
  }());
  EXPECT_TRUE(ran);
}

// Destruction must not wait for tasks that are still pending.
TEST(Runtime, DestructionAbandonsPendingTasks) {
  auto rt = std::make_unique<Runtime>(2);
  boost::asio::co_spawn(
      rt->executor(),
      []() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
        co_await timer.async_wait(boost::asio::use_awaitable);
      },
      boost::asio::detached);
  rt.reset();
}

}  // namespace
