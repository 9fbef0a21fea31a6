#pragma once
// The asynchronous runtime: one io_context run by one thread per processor, and a pool for
// blocking work. Headers that only declare coroutines need nothing but awaitable.hpp.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>

namespace sf::platform {

class Runtime {
 public:
  explicit Runtime(unsigned threads = 0);  // 0: one per processor, at least two
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor();
  boost::asio::any_io_executor blocking_executor();

  // Runs the coroutine to completion on the runtime and blocks the calling thread until it ends;
  // an exception escaping the coroutine is rethrown here. Not for use on a runtime thread.
  void block_on(boost::asio::awaitable<void> task);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sf::platform
