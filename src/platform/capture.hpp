#pragma once
// What run_captured does alike on every platform once the child runs: drain both pipes up to the
// output limit while awaiting the child, all within the time limit, and take what is left in the
// pipes once the child has ended. Each platform's process.cpp brings its own pipes and its own way of
// stopping a child that overruns; only they include this.
#include "platform/process.hpp"
#include "platform/race.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <variant>

namespace sf::platform::capture {

// How long the pipes are still read once the child has ended: until both are at their end, or
// until neither has brought anything for `settle_quiet`, and never longer than `settle_limit`. What
// the child wrote is in the pipes when it ends, and reading it takes no time. A pipe still open after
// that is held by what the child left running (a helper of its own group or of a session of its
// own), whose output and life are not the run's: the run ends without it.
inline constexpr std::chrono::milliseconds settle_quiet{50};
inline constexpr std::chrono::milliseconds settle_limit{500};

// What the two drains and the wait for the child share; all of them run on one strand.
struct Settling {
  int open = 2;  // pipes not at their end yet
  std::chrono::steady_clock::time_point last_read = std::chrono::steady_clock::now();
  bool cut = false;  // the pipes' reads were ended on purpose, once the child had ended
  boost::asio::steady_timer* wake = nullptr;  // set while the wait for the pipes sleeps
};

// Reads to the end of the stream, or until the reads are cut. Past `max` bytes it stops reading
// and calls `too_much`.
template <class Pipe>
boost::asio::awaitable<boost::system::error_code> drain(Pipe& pipe, std::string& into, std::size_t max,
                                                        std::function<void()> too_much, Settling& settling) {
  namespace asio = boost::asio;
  std::array<char, 64 * 1024> buf;
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    into.append(buf.data(), n);
    if (n > 0) settling.last_read = std::chrono::steady_clock::now();
    if (into.size() > max) {
      too_much();
      co_return asio::error::message_size;
    }
    // On Windows the last writer closing its end reads as end of file or as a broken pipe; a POSIX
    // pipe only ever reads as end of file.
    if (ec == asio::error::eof || ec == asio::error::broken_pipe || (ec == asio::error::operation_aborted && settling.cut))
      break;
    if (ec) co_return ec;
  }
  if (--settling.open == 0 && settling.wake != nullptr) settling.wake->cancel();
  co_return boost::system::error_code{};
}

// Awaits the child, then gives its pipes their moment (see settle_quiet) and cuts the reads of any
// still open.
template <class Pipe>
boost::asio::awaitable<Result<ExitStatus, std::error_code>> reap_then_settle(Child& child, Pipe& out_pipe,
                                                                             Pipe& err_pipe, Settling& settling) {
  namespace asio = boost::asio;
  using Clock = std::chrono::steady_clock;
  auto status = co_await platform::wait(child);
  // The quiet counts from the end at the earliest: the ends of the pipes may come a moment after it.
  const auto ended = Clock::now();
  settling.last_read = std::max(settling.last_read, ended);
  const auto limit = ended + settle_limit;
  asio::steady_timer quiet(co_await asio::this_coro::executor);
  settling.wake = &quiet;
  while (settling.open > 0) {
    const auto until = std::min(settling.last_read + settle_quiet, limit);
    if (Clock::now() >= until) break;
    quiet.expires_at(until);
    auto [woken] = co_await quiet.async_wait(asio::as_tuple(asio::use_awaitable));
    // Woken early with a pipe still open: the run itself was cancelled.
    if (woken == asio::error::operation_aborted && settling.open > 0) break;
  }
  settling.wake = nullptr;
  if (settling.open > 0) {
    settling.cut = true;
    boost::system::error_code ignored;
    out_pipe.cancel(ignored);
    err_pipe.cancel(ignored);
  }
  co_return status;
}

// Awaits the child while draining its two pipes, on one strand (see collect).
template <class Pipe>
boost::asio::awaitable<Result<Output, std::error_code>> collect_in_turn(Child& child, Pipe out_pipe, Pipe err_pipe,
                                                                        CaptureLimits limits,
                                                                        std::function<void()> stop_child) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  const auto ex = co_await asio::this_coro::executor;
  asio::steady_timer stop(ex);
  if (limits.time)
    stop.expires_after(*limits.time);
  else
    stop.expires_at(asio::steady_timer::time_point::max());
  bool too_much = false;
  auto over = [&too_much, &stop] {
    too_much = true;
    stop.cancel();
  };
  Output output{ExitCode{0}, {}, {}};
  Settling settling;
  auto ended = co_await ((drain(out_pipe, output.out, limits.max_output, over, settling) &&
                          drain(err_pipe, output.err, limits.max_output, over, settling) &&
                          reap_then_settle(child, out_pipe, err_pipe, settling)) ||
                         stop.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (ended.index() == 1) {
    stop_child();
    co_await platform::wait(child);
    co_return Err(std::make_error_code(too_much ? std::errc::file_too_large : std::errc::timed_out));
  }
  auto [out_ec, err_ec, status] = std::get<0>(std::move(ended));
  if (!status) co_return Err(status.error());
  if (out_ec) co_return Err(std::error_code(out_ec));
  if (err_ec) co_return Err(std::error_code(err_ec));
  output.status = *status;
  co_return output;
}

// Awaits the child while draining its two pipes. Past either limit `stop_child` ends it, and it is
// reaped here, so that an overrun leaves no process behind. The waits race one another, so they run
// on one strand (see race.hpp).
template <class Pipe>
boost::asio::awaitable<Result<Output, std::error_code>> collect(Child& child, Pipe out_pipe, Pipe err_pipe,
                                                                CaptureLimits limits,
                                                                std::function<void()> stop_child) {
  co_return co_await on_one_strand(
      collect_in_turn(child, std::move(out_pipe), std::move(err_pipe), limits, std::move(stop_child)));
}

}  // namespace sf::platform::capture
