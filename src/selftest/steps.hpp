#pragma once
// The self-test's run of steps: the bring-up, the doctor report, a sandbox's life from creation to
// deletion, and the checks inside it.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "host/host.hpp"
#include "selftest/report.hpp"
#include "selftest/requests.hpp"

namespace sf::selftest {

// Records "sallowfen running", "doctor", "sandbox created", the sandbox checks and "sandbox
// deleted", then stops the launcher this run started. Yields the first failure's text. After a
// failure the launcher is left running (the guest's stop ends it where the guest is a machine of
// its own).
boost::asio::awaitable<std::optional<std::string>> bring_up_and_check(const host::Host& host,
                                                                      const std::filesystem::path& data_dir,
                                                                      SelfTestReport& report, Clock::time_point started,
                                                                      const std::optional<std::string>& agent);

// The token, the terminal ("shell" and "launchToShellMs"), the preview ("preview") and, with an
// agent, the agent checks. Yields the first failure's text.
boost::asio::awaitable<std::optional<std::string>> run_sandbox_checks(const host::Host& host, const ServiceApi& api,
                                                                      const std::string& sandbox_id,
                                                                      SelfTestReport& report, Clock::time_point started,
                                                                      const std::optional<std::string>& agent);

}  // namespace sf::selftest
