/*
 * Checks the Runtime: block_on runs a coroutine on a runtime thread other than the caller's and
 * waits for it, and blocking work goes to a separate pool executor. An exception thrown by the
 * task comes back out of block_on, and the runtime still works afterwards. Destroying the runtime
 * drops a task that is still suspended, without resuming it.
 */
#include "platform/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>
#include <thread>

#include "support/wait.hpp"

namespace {

using sf::platform::Runtime;

TEST(Runtime, BlockOnRunsTheTaskOnTheRuntimeAndBlockingWorkOnThePool) {
  Runtime rt(2);
  const auto caller = std::this_thread::get_id();
  std::thread::id io_thread, pool_thread;
  // block_on returns only when the task finishes, so both ids are set before the checks below.
  rt.block_on([&]() -> boost::asio::awaitable<void> {
    io_thread = std::this_thread::get_id();
    // Suspends until the pool task returns the id of its own thread.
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
  // The same runtime still runs tasks after one has thrown.
  std::atomic<bool> ran = false;
  rt.block_on([&]() -> boost::asio::awaitable<void> {
    ran = true;
    co_return;
  }());
  EXPECT_TRUE(ran);
}

// Destroying the runtime neither waits for a task that is still pending (its hour-long timer
// would hold the test to its time-out) nor resumes it, and frees the task's frame with what the
// frame holds.
TEST(Runtime, DestructionAbandonsPendingTasks) {
  struct SetOnDestruction {
    std::atomic<bool>& flag;
    ~SetOnDestruction() { flag = true; }
  };
  std::atomic<bool> waiting = false, resumed = false, freed = false;
  auto rt = std::make_unique<Runtime>(2);
  boost::asio::co_spawn(
      rt->executor(),
      [&]() -> boost::asio::awaitable<void> {
        // Sets freed when the coroutine frame is destroyed along with its locals.
        const SetOnDestruction frame{freed};
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
        waiting = true;
        // Resumed by whatever ends the wait, an error included.
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        resumed = true;
      },
      boost::asio::detached);
  // Destroying the runtime before the task reaches the timer would not test a pending wait.
  ASSERT_TRUE(sf::test::wait_until([&] { return waiting.load(); }));
  rt.reset();
  EXPECT_FALSE(resumed);
  EXPECT_TRUE(freed);
}

}  // namespace
