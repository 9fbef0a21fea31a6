#pragma once
// The self-test's run of steps: the bring-up, the doctor report, a sandbox's life from creation to
// deletion, and the checks inside it.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "host/host.hpp"
#include "platform/process.hpp"
#include "selftest/report.hpp"
#include "selftest/requests.hpp"
#include "util/result.hpp"

namespace sf::selftest {

// What a run has made so far and not yet removed: its launcher and its sandbox. A run that is
// interrupted undoes these.
struct Made {
  std::optional<platform::Child> launcher;
  std::optional<ServiceApi> api;
  std::optional<std::string> sandbox_path;  // "/v1/sandboxes/ID"
};

// Records "sallowfen running", "doctor", "sandbox created", the sandbox checks and "sandbox
// deleted", then stops the launcher this run started. Fails with the first failure's text. After a
// failure the launcher is left running (the guest's stop ends it where the guest is a machine of
// its own). `made` follows what exists.
boost::asio::awaitable<Result<Unit, std::string>> bring_up_and_check(const host::Host& host,
                                                                     const std::filesystem::path& data_dir,
                                                                     SelfTestReport& report, Clock::time_point started,
                                                                     const std::optional<std::string>& agent,
                                                                     Made& made);

// Deletes the sandbox and stops the launcher of `made`, each bounded in time. Never fails.
boost::asio::awaitable<void> undo(Made& made);

// The token, the terminal ("shell" and "launchToShellMs"), the preview ("preview") and, with an
// agent, the agent checks. Fails with the first failure's text.
boost::asio::awaitable<Result<Unit, std::string>> run_sandbox_checks(const host::Host& host, const ServiceApi& api,
                                                                     const std::string& sandbox_id,
                                                                     SelfTestReport& report, Clock::time_point started,
                                                                     const std::optional<std::string>& agent);

}  // namespace sf::selftest
