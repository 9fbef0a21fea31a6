/*
 * Owns the threads behind the runtime's executors. Impl starts the io_context threads at once and
 * tears everything down in its destructor, and block_on connects a synchronous caller to a
 * coroutine on that context through a promise.
 */
#include "platform/runtime.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <future>
#include <thread>
#include <vector>

namespace sf::platform {
namespace {

// hardware_concurrency may report 0 when it cannot tell, which also yields two.
unsigned thread_count(unsigned requested) {
  if (requested != 0) return requested;
  // At least two, so that one long handler cannot hold up everything else.
  return std::max(std::thread::hardware_concurrency(), 2u);
}

}  // namespace

struct Runtime::Impl {
  explicit Impl(unsigned n)
      : io(static_cast<int>(n)), work(boost::asio::make_work_guard(io)), blocking(n) {
    threads.reserve(n);
    for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { io.run(); });
  }

  // Dropping the guard and stopping the context let every run() return before the joins; the
  // blocking pool is stopped only after that.
  ~Impl() {
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    blocking.stop();
    blocking.join();
  }

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  boost::asio::thread_pool blocking;
  std::vector<std::thread> threads;
};

Runtime::Runtime(unsigned threads) : impl_(std::make_unique<Impl>(thread_count(threads))) {}

Runtime::~Runtime() = default;

boost::asio::any_io_executor Runtime::executor() { return impl_->io.get_executor(); }

boost::asio::any_io_executor Runtime::blocking_executor() { return impl_->blocking.get_executor(); }

void Runtime::block_on(boost::asio::awaitable<void> task) {
  std::promise<void> done;
  auto finished = done.get_future();
  // The handler captures the promise by reference, which holds because get() below waits until the
  // handler has run.
  boost::asio::co_spawn(impl_->io, std::move(task), [&done](std::exception_ptr e) {
    if (e)
      done.set_exception(e);
    else
      done.set_value();
  });
  finished.get();
}

}  // namespace sf::platform
