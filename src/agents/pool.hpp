#pragma once
// Work of the agents module that touches files runs on the runtime's pool for blocking work, so
// that a slow or held file keeps no worker of the runtime waiting.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "agents/detection.hpp"
#include "platform/allocator.hpp"

namespace sf::agents {

// co_spawn hands a default-constructed value to the waiter when the work throws; a Result has none.
// The work runs whole on one thread of the pool, which so counts what it read: a configuration's
// text and its tree, once freed, stay in the allocator's heaps, hundreds of MiB after a few lists of
// large files, for as long as the program runs, unless they are given back.
template <class Work>
boost::asio::awaitable<std::optional<std::invoke_result_t<Work&>>> call(Work work, boost::asio::any_io_executor pool) {
  take_reads();
  std::optional<std::invoke_result_t<Work&>> done(work());
  // Less than this leaves little, and the next read takes it again.
  constexpr std::size_t large_reads = std::size_t{1} << 20;
  if (take_reads() >= large_reads) platform::return_free_memory_soon(std::move(pool));
  co_return done;
}

// Runs `work` on `pool` and resumes the caller on its own executor.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> on_pool(boost::asio::any_io_executor pool, Work work) {
  auto done = co_await boost::asio::co_spawn(pool, call(std::move(work), pool), boost::asio::use_awaitable);
  co_return std::move(*done);
}

}  // namespace sf::agents
