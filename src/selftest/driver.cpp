#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <exception>

#include "host/shutdown.hpp"
#include "platform/race.hpp"
#include "selftest/report.hpp"
#include "selftest/selftest.hpp"
#include "selftest/steps.hpp"

namespace asio = boost::asio;

namespace sf::selftest {
namespace {

// The steps' outcome; a step that throws fails the run with what it threw rather than leaving the
// run waiting for a signal.
asio::awaitable<Result<Unit, std::string>> steps(const host::Host& host, const SelfTestOptions& options,
                                                 SelfTestReport& report, Clock::time_point started, Made& made) {
  try {
    co_return co_await bring_up_and_check(host, options.data_dir, report, started, options.agent, made);
  } catch (const std::exception& e) {
    co_return Err(std::string(e.what()));
  }
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
  }
  return "signal " + std::to_string(signal);
}

}  // namespace

boost::asio::awaitable<Result<Unit, std::string>> self_test(host::Host host, SelfTestOptions options) {
  using namespace asio::experimental::awaitable_operators;
  SelfTestReport report = new_report(host.kind);
  const auto started = Clock::now();
  // Installed for the whole run: a second signal during the clean-up is taken here too, so the
  // clean-up and the report are not cut short.
  asio::signal_set signals(co_await asio::this_coro::executor, SIGINT, SIGTERM);
  Made made;
  auto ended = co_await platform::on_one_strand(steps(host, options, report, started, made) ||
                                                signals.async_wait(asio::as_tuple(asio::use_awaitable)));
  Result<Unit, std::string> outcome = Unit{};
  if (ended.index() == 0) {
    outcome = std::move(std::get<0>(ended));
  } else {
    // Asked to stop: the steps were cancelled where they stood; what they made goes.
    outcome = Err("the self-test was stopped by " + signal_name(std::get<1>(std::get<1>(ended))));
    co_await undo(made);
  }
  report["ok"] = outcome.ok();
  report["totalMs"] = ms_since(started);
  if (!outcome) report["error"] = outcome.error();

  // A report that cannot be written changes nothing about the run's outcome.
  write_report(options.report, report_text(report));
  co_await host::stop_guest(host);
  co_return outcome;
}

}  // namespace sf::selftest
