/*
 * Runs the self-test's steps in order and records each with record_step. bring_up_and_check runs
 * the bring-up, the doctor report, sandbox creation, polling until the sandbox runs,
 * run_sandbox_checks, deletion, and finally the launcher's stop. Throughout, `made` is kept in
 * step with what exists: each resource is recorded the moment it is created and cleared once it is
 * removed. undo can then remove whatever an interrupted run left behind, racing each part against
 * a 20-second timer. run_sandbox_checks gets a sandbox token and uses its url and token for the
 * terminal check, the preview check and the optional agent checks.
 */
#include "selftest/steps.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "agents/agents.hpp"
#include "host/bring_up.hpp"
#include "host/doctor.hpp"
#include "host/probe.hpp"
#include "platform/process.hpp"
#include "platform/race.hpp"
#include "selftest/agent_checks.hpp"
#include "selftest/preview.hpp"
#include "selftest/terminal.hpp"

namespace asio = boost::asio;
using json = nlohmann::ordered_json;

namespace sf::selftest {
namespace {

// After 300 s the polling stops whatever the state; the step is then recorded with the last state
// seen instead of failing.
constexpr auto sandbox_wait = std::chrono::seconds(300);
constexpr auto poll_pause = std::chrono::milliseconds(250);
// How long an interrupted run waits for each part of its clean-up.
constexpr auto undo_limit = std::chrono::seconds(20);

// Yields null for a non-object or a missing key, so callers only need to test the member's type.
json member_or_null(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? json(nullptr) : *it;
}

std::optional<std::string> string_member(const json& value, const char* key) {
  const json member = member_or_null(value, key);
  if (!member.is_string()) return std::nullopt;
  return member.get<std::string>();
}

// A missing or non-string state never matches, since the empty optional compares unequal.
bool state_is(const json& sandbox, std::string_view state) { return string_member(sandbox, "state") == state; }

}  // namespace

asio::awaitable<Result<Unit, std::string>> bring_up_and_check(const host::Host& host,
                                                              const std::filesystem::path& data_dir,
                                                              SelfTestReport& report, Clock::time_point started,
                                                              const std::optional<std::string>& agent,
                                                              Made& made) {
  const auto bring_up_started = Clock::now();
  const host::ProgressSink sink = self_test_progress;
  auto running = co_await host::ensure_running(host, data_dir / host::up_log_name, sink);
  if (!running) co_return Err(host::display(running.error()));
  const bool supervised = running->launcher.has_value();
  // Stored at once, so undo can stop the launcher if any later step is interrupted.
  made.launcher = std::move(running->launcher);
  json service = json::object();
  service["installedNow"] = running->installed_now;
  service["supervised"] = supervised;
  service["url"] = running->connection.url;
  record_step(report, "sallowfen running", bring_up_started, std::move(service));

  // No co_await inside braced initialisers: GCC 12 miscompiles them.
  const auto executor = co_await asio::this_coro::executor;
  // Trailing slashes are trimmed because every service path starts with "/".
  const ServiceApi api{std::string(host::trim_trailing_slashes(running->connection.url)), running->connection.key,
                       self_test_client(executor)};
  // A copy for undo, which needs the key and client to delete the sandbox.
  made.api = api;

  const auto doctor_started = Clock::now();
  auto doctor = co_await host::host_doctor(host);
  if (!doctor) co_return Err(host::display(doctor.error()));
  // Records just the "tiers" member when the answer has one, else the whole answer.
  json tiers = doctor->is_object() && doctor->contains("tiers") ? json(doctor->at("tiers")) : json(*doctor);
  record_step(report, "doctor", doctor_started, std::move(tiers));

  const auto create_started = Clock::now();
  json request = json::object();
  request["name"] = run_name();
  auto created = co_await service_call(api, "POST", "/v1/sandboxes", std::move(request));
  if (!created) co_return Err(std::move(created).error());
  const auto id = string_member(*created, "id");
  if (!id) co_return Err("create answered " + compact(*created));
  const std::string sandbox_path = "/v1/sandboxes/" + path_segment(*id);
  // Set before polling, so an interrupted wait still has the sandbox deleted by undo.
  made.sandbox_path = sandbox_path;
  json last = std::move(*created);

  const auto wait_started = Clock::now();
  asio::steady_timer pause(executor);
  for (;;) {
    // The time limit is tested before "failed", so a sandbox that fails exactly at the deadline
    // ends the wait without an error.
    if (state_is(last, "running") || Clock::now() - wait_started >= sandbox_wait) break;
    if (state_is(last, "failed")) co_return Err("the sandbox failed: " + compact(last));
    pause.expires_after(poll_pause);
    // Each poll comes 250 ms after the previous answer, the first one 250 ms after creation.
    co_await pause.async_wait(asio::use_awaitable);
    auto polled = co_await service_call(api, "GET", sandbox_path);
    if (!polled) co_return Err(std::move(polled).error());
    last = std::move(*polled);
  }
  json sandbox = json::object();
  sandbox["id"] = *id;
  sandbox["state"] = member_or_null(last, "state");
  sandbox["isolation"] = member_or_null(last, "isolation");
  record_step(report, "sandbox created", create_started, std::move(sandbox));

  auto checks = co_await run_sandbox_checks(host, api, *id, report, started, agent);
  const auto delete_started = Clock::now();
  // The sandbox goes whatever the checks found; their failure is the one reported.
  auto deleted = co_await service_call(api, "DELETE", sandbox_path);
  // Cleared whether or not the delete succeeded, so undo never repeats a delete already tried.
  made.sandbox_path.reset();
  // A check failure is reported ahead of a delete failure.
  if (!checks) co_return checks;
  if (!deleted) co_return Err(std::move(deleted).error());
  record_step(report, "sandbox deleted", delete_started, nullptr);

  if (made.launcher && !platform::kill(*made.launcher)) co_await platform::wait(*made.launcher);
  // Reached only on success; clearing it keeps undo from touching the stopped launcher.
  made.launcher.reset();
  co_return Unit{};
}

asio::awaitable<void> undo(Made& made) {
  using namespace asio::experimental::awaitable_operators;
  // One timer; the delete race uses its first 20-second expiry.
  asio::steady_timer limit(co_await asio::this_coro::executor, undo_limit);
  if (made.sandbox_path && made.api) {
    try {
      // The `||` operator finishes with whichever side completes first and cancels the other, so
      // the delete waits at most undo_limit.
      co_await platform::on_one_strand(service_call(*made.api, "DELETE", *made.sandbox_path) ||
                                       limit.async_wait(asio::use_awaitable));
    } catch (const std::exception&) {
      // The stop goes on whatever the service answers.
    }
  }
  if (made.launcher && !platform::kill(*made.launcher)) {
    // Re-armed so the launcher's wait gets its own 20 seconds, however long the delete took.
    limit.expires_after(undo_limit);
    co_await platform::on_one_strand(platform::wait(*made.launcher) || limit.async_wait(asio::use_awaitable));
  }
}

asio::awaitable<Result<Unit, std::string>> run_sandbox_checks(const host::Host& host, const ServiceApi& api,
                                                              const std::string& sandbox_id,
                                                              SelfTestReport& report, Clock::time_point started,
                                                              const std::optional<std::string>& agent) {
  const auto shell_started = Clock::now();
  // The answer's "url" and "token" serve both the terminal and the preview.
  auto token = co_await service_call(api, "POST", "/v1/sandboxes/" + path_segment(sandbox_id) + "/token");
  if (!token) co_return Err(std::move(token).error());
  auto shell = co_await check_terminal(*token);
  if (!shell) co_return Err(std::move(shell).error());
  record_step(report, "shell", shell_started, std::move(*shell));
  // Measured from the run's start, not this step's.
  report["launchToShellMs"] = ms_since(started);

  const auto preview_started = Clock::now();
  // A missing url or token becomes an empty string here rather than an error.
  const SandboxAccess sandbox{api.client,
                              std::string(host::trim_trailing_slashes(string_member(*token, "url").value_or(""))),
                              "Bearer " + string_member(*token, "token").value_or("")};
  auto preview = co_await check_preview(sandbox);
  if (!preview) co_return Err(std::move(preview).error());
  json detail = json::object();
  detail["url"] = std::move(*preview);
  record_step(report, "preview", preview_started, std::move(detail));

  if (!agent) co_return Unit{};
  // The entry accepted only an agent id.
  const agents::Agent named = agents::parse_agent(*agent).value();
  auto checked = co_await run_agent_checks(report, named, host);
  co_return checked;
}

}  // namespace sf::selftest
