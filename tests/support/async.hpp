#pragma once
// Runs a coroutine to completion on a private io_context, for tests.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <utility>

namespace sf::test {

void run_void(std::function<boost::asio::awaitable<void>()> make);

template <class T>
T run(boost::asio::awaitable<T> task) {
  std::optional<T> out;
  auto holder = std::make_shared<boost::asio::awaitable<T>>(std::move(task));
  run_void([&out, holder]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(*holder)); });
  return std::move(*out);
}

}  // namespace sf::test
