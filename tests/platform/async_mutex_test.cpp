#include "platform/async_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>
#include <vector>

#include "platform/race.hpp"
#include "platform/runtime.hpp"

namespace sf::platform {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(AsyncMutexTest, ServesWaitersInArrivalOrder) {
  asio::io_context io;
  AsyncMutex lock;
  std::vector<int> order;
  // The first holder keeps the lock until the others have queued, then asks again at once: it
  // must not overtake them.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        {
          auto turn = co_await lock.lock();
          order.push_back(0);
          for (int i = 0; i < 20; ++i) co_await yield();
        }
        auto turn = co_await lock.lock();
        order.push_back(9);
      },
      asio::detached);
  for (int i = 1; i <= 4; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto turn = co_await lock.lock();
          order.push_back(i);
          co_await yield();
        },
        asio::detached);
  }
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 9}));
}

TEST(AsyncMutexTest, HasOneHolderAtATimeAcrossThreads) {
  asio::io_context io;
  AsyncMutex lock;
  std::atomic<int> inside = 0, most = 0, done = 0;
  for (int i = 0; i < 64; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto turn = co_await lock.lock();
          const int now = ++inside;
          most = std::max(most.load(), now);
          co_await yield();
          --inside;
          ++done;
        },
        asio::detached);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(done, 64);
  EXPECT_EQ(most, 1);
}

asio::awaitable<void> note_turn(AsyncMutex& lock, std::vector<std::string>& events, std::string who) {
  auto turn = co_await lock.lock();
  events.push_back(who + " has it");
}

// A waiter that gives up (its wait raced against a timer, which won) leaves the queue at once and
// takes nobody's turn: the one behind it gets the lock when the holder lets go, and after that the
// lock is free.
TEST(AsyncMutexTest, AWaiterThatGivesUpLeavesTheQueue) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  AsyncMutex lock;
  std::optional<AsyncMutex::Guard> holder;
  std::vector<std::string> events;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { holder.emplace(co_await lock.lock()); }, asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer bound(io, std::chrono::milliseconds(1));
        auto first = co_await (lock.lock() || bound.async_wait(asio::use_awaitable));
        events.push_back(first.index() == 0 ? "a has it" : "a gave up");
      },
      asio::detached);
  asio::co_spawn(io, note_turn(lock, events, "b"), asio::detached);
  // The limit only keeps a broken lock from holding the test for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (events.empty() && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(100));
  EXPECT_EQ(events, std::vector<std::string>{"a gave up"}) << "while the holder still has the lock";

  holder.reset();
  io.run();
  EXPECT_EQ(events, (std::vector<std::string>{"a gave up", "b has it"}));
  asio::co_spawn(io, note_turn(lock, events, "c"), asio::detached);
  io.restart();
  io.run();
  EXPECT_EQ(events.back(), "c has it");
}


// The turn raced against its bound as the agents' calls race it, on a runtime of several threads:
// the holder hands over about when the bound ends, so that the two meet again and again. Each round
// ends either with the turn or timed out, and the lock goes on to the next asker either way.
asio::awaitable<void> hold_for(AsyncMutex& lock, std::chrono::microseconds held, std::promise<void>& holding) {
  auto turn = co_await lock.lock();
  holding.set_value();
  asio::steady_timer hand_over(co_await asio::this_coro::executor, held);
  co_await hand_over.async_wait(asio::use_awaitable);
}

asio::awaitable<int> turn_or_bound(AsyncMutex& lock, std::chrono::microseconds bound_after) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer bound(co_await asio::this_coro::executor, bound_after);
  auto first = co_await on_one_strand(lock.lock() || bound.async_wait(asio::use_awaitable));
  co_return static_cast<int>(first.index());
}

asio::awaitable<bool> free_again(AsyncMutex& lock) {
  using namespace asio::experimental::awaitable_operators;
  // The limit only keeps a lock that was never handed on from holding the test for ever.
  asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::seconds(60));
  auto first = co_await on_one_strand(lock.lock() || limit.async_wait(asio::use_awaitable));
  co_return first.index() == 0;
}

TEST(AsyncMutexTest, ATurnRacedAgainstItsBoundOnManyThreads) {
  AsyncMutex lock;
  Runtime runtime(4);
  int turns = 0, bounds = 0;
  for (int round = 0; round < 3000; ++round) {
    std::promise<void> holding;
    asio::co_spawn(runtime.executor(), hold_for(lock, std::chrono::microseconds(300), holding), asio::detached);
    holding.get_future().get();
    std::promise<int> ended;
    asio::co_spawn(runtime.executor(), turn_or_bound(lock, std::chrono::microseconds(250 + round % 100)),
                   [&ended](std::exception_ptr e, int index) { ended.set_value(e ? -1 : index); });
    const int index = ended.get_future().get();
    ASSERT_TRUE(index == 0 || index == 1) << "round " << round;
    (index == 0 ? turns : bounds) += 1;
    std::promise<bool> free;
    asio::co_spawn(runtime.executor(), free_again(lock), [&free](std::exception_ptr e, bool yes) { free.set_value(!e && yes); });
    ASSERT_TRUE(free.get_future().get()) << "the lock was not handed on after round " << round;
  }
  RecordProperty("turns", turns);
  RecordProperty("bounds", bounds);
}

}  // namespace
}  // namespace sf::platform
