#pragma once
// Races of awaitables (`a || b` of Asio's awaitable operators) run on a strand of their own. The
// branch that ends first cancels the others from the thread it ended on: on a runtime of several
// threads a branch may meanwhile be running, completing or assigning its cancellation handler on
// another thread, and the cancellation then calls a handler that is being replaced or freed.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <utility>

namespace sf::platform {

namespace race_detail {

// co_spawn hands back only what can be made empty first; the race's variant often cannot.
template <class T>
boost::asio::awaitable<void> settle_into(std::optional<T>& into, boost::asio::awaitable<T> race) {
  T settled = co_await std::move(race);
  into.emplace(std::move(settled));
}

}  // namespace race_detail

// Awaits `race` with every branch of it (and each step they take) on one fresh strand of the
// caller's executor, and resumes the caller on its own executor with the outcome. What the branches
// refer to must outlive the race, as for any awaitable. A cancellation of the caller reaches the race
// on the strand. Usage: `co_await on_one_strand(lock.lock() || timer.async_wait(use_awaitable))`.
template <class T>
boost::asio::awaitable<T> on_one_strand(boost::asio::awaitable<T> race) {
  namespace asio = boost::asio;
  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  std::optional<T> settled;
  co_await asio::co_spawn(strand, race_detail::settle_into(settled, std::move(race)), asio::use_awaitable);
  co_return std::move(*settled);
}

}  // namespace sf::platform
