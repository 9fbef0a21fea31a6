#include "agents/pool.hpp"

#include <atomic>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdint>

#include "platform/allocator.hpp"

namespace asio = boost::asio;

namespace sf::agents {
namespace {

// Lists and edits of one burst (the page's refresh, a few windows) end within a moment of one
// another.
constexpr auto quiet = std::chrono::seconds(1);

thread_local std::size_t read_here = 0;

// Which large read ended last, process-wide as the allocator is: only the wait that follows the
// last of a burst gives the memory back.
std::atomic<std::uint64_t> last_large_read{0};

asio::awaitable<void> give_back_if_last(std::uint64_t mine) {
  asio::steady_timer wait(co_await asio::this_coro::executor, quiet);
  boost::system::error_code stopped;
  co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, stopped));
  if (!stopped && last_large_read.load() == mine) platform::return_free_memory();
}

}  // namespace

void note_read(std::size_t bytes) { read_here += bytes; }

std::size_t take_reads() { return std::exchange(read_here, 0); }

void give_back_memory_later(asio::any_io_executor pool) {
  const std::uint64_t mine = ++last_large_read;
  asio::co_spawn(pool, give_back_if_last(mine), asio::detached);
}

}  // namespace sf::agents
