#include "host/shutdown.hpp"
#include "selftest/report.hpp"
#include "selftest/selftest.hpp"
#include "selftest/steps.hpp"

namespace sf::selftest {

boost::asio::awaitable<std::optional<std::string>> self_test(host::Host host, SelfTestOptions options) {
  SelfTestReport report = new_report(host.kind);
  const auto started = Clock::now();
  std::optional<std::string> error = co_await bring_up_and_check(host, options.data_dir, report, started, options.agent);
  report["ok"] = !error.has_value();
  report["totalMs"] = ms_since(started);
  if (error) report["error"] = *error;

  // A report that cannot be written changes nothing about the run's outcome.
  write_report(options.report, report_text(report));
  co_await host::stop_guest(host);
  co_return error;
}

}  // namespace sf::selftest
