#pragma once
// The headless self-test: brings the service up as the window would, exercises it end to end,
// prints its progress on standard error and writes a JSON report.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "host/host.hpp"
#include "util/result.hpp"

namespace sf::selftest {

struct SelfTestOptions {
  std::filesystem::path data_dir;  // created by the entry before the run
  std::filesystem::path report;    // relative paths resolve against the working directory
  std::optional<std::string> agent;  // an agent id the entry has checked
};

// The whole run, once per process. Fails with the run's error text when a step failed; the report
// is written and the guest stopped in both cases.
boost::asio::awaitable<Result<Unit, std::string>> self_test(host::Host host, SelfTestOptions options);

}  // namespace sf::selftest
