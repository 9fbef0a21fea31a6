/*
 * Runs the self-test's agent steps. It registers the host's server spec with one agent, checks
 * that detection then reads the agent as connected, and records that step. For Claude Code only,
 * it then runs `claude mcp list` and requires the sallowfen line to say Connected, recording that
 * line as a second step. The first failure ends the checks with its text, and no later step is
 * recorded.
 */
#include "selftest/agent_checks.hpp"

#include <boost/asio/this_coro.hpp>

#include "host/guest.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"

namespace sf::selftest {

// Walks the listing one LF-ended line at a time. The returned view points into `listing`, so it
// lives only as long as that text does. A CR is dropped only when an LF follows, so a final line
// without an LF keeps its CR. Example: "x\r\nsallowfen: ok\r\n" gives "sallowfen: ok".
std::optional<std::string_view> find_server_line(std::string_view listing) {
  constexpr std::string_view prefix = "sallowfen:";
  while (!listing.empty()) {
    const auto lf = listing.find('\n');
    std::string_view line = listing.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(prefix)) return line;
    if (lf == std::string_view::npos) break;
    listing.remove_prefix(lf + 1);
  }
  return std::nullopt;
}

boost::asio::awaitable<Result<Unit, std::string>> run_agent_checks(SelfTestReport& report, agents::Agent agent,
                                                                   host::Host host,
                                                                   std::chrono::steady_clock::duration list_limit) {
  // Timed from before the connect, so the step's duration covers connecting and the state check.
  const auto connect_started = Clock::now();
  const host::McpServerSpec spec = agents::spec_for(host);
  // The self-test is the runtime's one task, so its file work may as well wait where it runs, as
  // the detection below does.
  const auto here = co_await boost::asio::this_coro::executor;
  auto connected = co_await agents::connect_agent(agent, spec, here);
  // The outcome itself is not used: Cursor's link is never opened by the self-test.
  if (!connected) co_return Err(agents::display(connected.error()));
  // A connect that reports success still fails here unless detection then reads the agent as
  // connected.
  const agents::AgentState state = agents::agent_state(agent);
  if (state != agents::AgentState::connected)
    co_return Err(std::string(agents::display_name(agent)) + " reads " + std::string(agents::name(state)) +
                  " after connecting");
  nlohmann::ordered_json detail = nlohmann::ordered_json::object();
  detail["agent"] = agents::display_name(agent);
  detail["server"] = agents::mcp_spec_pairs(spec);
  record_step(report, "agent connected", connect_started, std::move(detail));
  // Other agents end here, with just the one step recorded.
  if (agent != agents::Agent::claude_code) co_return Unit{};

  const auto list_started = Clock::now();
  const auto claude = agents::find_on_path("claude");
  if (!claude) co_return Err("claude is not on PATH");
  platform::Command cmd;
  cmd.program = *claude;
  cmd.args = {"mcp", "list"};
  host::sanitize_command(cmd);
  // Standard input is null, so the listing cannot block waiting on it.
  auto listed = co_await platform::run_captured(cmd, platform::Stdio::null(), {.time = list_limit});
  if (!listed) {
    if (listed.error() == std::errc::timed_out) co_return Err("claude mcp list took over 3 minutes");
    co_return Err(listed.error().message());
  }
  // The exit code is not looked at: the listing decides.
  const std::string out = text::decode_utf8_lenient(listed->out);
  // With no sallowfen line this is empty, so it holds no "Connected" and fails below. The view is
  // copied because it points into `out`.
  const std::string line(find_server_line(out).value_or(""));
  // The failure text carries all of stdout and then stderr, so the whole listing shows in the
  // error.
  if (line.find("Connected") == std::string::npos)
    co_return Err("claude mcp list: " + out + text::decode_utf8_lenient(listed->err));
  record_step(report, "agent reaches sallowfen", list_started, line);
  co_return Unit{};
}

}  // namespace sf::selftest
