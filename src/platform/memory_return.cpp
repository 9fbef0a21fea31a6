#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>

#include "platform/allocator.hpp"

namespace asio = boost::asio;

namespace sf::platform {
namespace {

// The buffers of one burst (streams that end together, the lists of one refresh) are freed within a
// moment of one another, some of them by other threads.
constexpr auto quiet = std::chrono::seconds(1);

// Which call came last, process-wide as the allocator is: only the wait after the last of a burst
// walks the heaps.
std::atomic<std::uint64_t> last_call{0};

asio::awaitable<void> return_if_last(std::uint64_t mine) {
  asio::steady_timer wait(co_await asio::this_coro::executor, quiet);
  boost::system::error_code stopped;
  co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, stopped));
  if (!stopped && last_call.load() == mine) return_free_memory();
}

}  // namespace

void return_free_memory_soon(asio::any_io_executor pool) {
  const std::uint64_t mine = ++last_call;
  asio::co_spawn(pool, return_if_last(mine), asio::detached);
}

}  // namespace sf::platform
