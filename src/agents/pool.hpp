#pragma once
// Work of the agents module that touches files runs on the runtime's pool for blocking work, so
// that a slow or held file keeps no worker of the runtime waiting.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <type_traits>
#include <utility>

namespace sf::agents {

// co_spawn hands a default-constructed value to the waiter when the work throws; a Result has none.
template <class Work>
boost::asio::awaitable<std::optional<std::invoke_result_t<Work&>>> call(Work work) {
  co_return work();
}

// Runs `work` on `pool` and resumes the caller on its own executor.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> on_pool(boost::asio::any_io_executor pool, Work work) {
  auto done = co_await boost::asio::co_spawn(pool, call(std::move(work)), boost::asio::use_awaitable);
  co_return std::move(*done);
}

}  // namespace sf::agents
