#include <algorithm>
#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "agents/agents.hpp"
#include "agents/detection.hpp"
#include "agents/pool.hpp"
#include "host/seam.hpp"
#include "platform/async_mutex.hpp"
#include "platform/race.hpp"

namespace fs = std::filesystem;

namespace sf::agents {
namespace {

constexpr std::string_view chatgpt_refusal =
    "ChatGPT reaches only a public HTTPS MCP server; this machine's sallowfen is on loopback";

struct JsonConfig {
  std::optional<fs::path> path;
  std::string_view top_key;
};

// Connects and disconnects of one agent take turns, in the order they came: run together (a double
// click, a second window), one's removal and add would interleave with the other's, and the agent
// tool would refuse an add whose name another has just registered.
platform::AsyncMutex& turns(Agent agent) {
  static std::array<platform::AsyncMutex, 6> locks;
  return locks.at(static_cast<std::size_t>(agent));
}

// When a call that waits gives up: its bound counts from its start, for its turn and for the lock
// of a configuration's folder together.
using Deadline = std::chrono::steady_clock::time_point;

// What is left before `deadline` for the folder lock of an edit, never more than an edit's own wait.
std::chrono::milliseconds lock_wait_before(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(config_lock_wait));
}

// The turn of `agent`'s calls, or the error of a call that waited for it in vain or is no longer
// wanted once it came. The hand-over and the bound may end at the same moment on different threads:
// the race runs on a strand.
boost::asio::awaitable<Result<platform::AsyncMutex::Guard, AgentError>> wait_for_turn(Agent agent, Turn turn,
                                                                                   Deadline deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer bound(co_await boost::asio::this_coro::executor, deadline);
  auto first =
      co_await platform::on_one_strand(turns(agent).lock() || bound.async_wait(boost::asio::use_awaitable));
  const std::string name(display_name(agent));
  if (first.index() != 0)
    co_return Err(AgentError{MessageError{"an earlier connect or undo of " + name + " is still running"}});
  platform::AsyncMutex::Guard held = std::get<0>(std::move(first));
  if (turn.wanted && !turn.wanted())
    co_return Err(AgentError{MessageError{"the connect or undo of " + name + " was dropped: nobody waits for its answer"}});
  co_return std::move(held);
}

JsonConfig json_config(Agent agent) {
  switch (agent) {
    case Agent::claude_desktop: return {claude_desktop_config_path(), "mcpServers"};
    case Agent::cursor: return {cursor_config_path(), "mcpServers"};
    default: return {vscode_config_path(), "servers"};
  }
}

boost::asio::awaitable<AgentState> detect(Agent agent, boost::asio::any_io_executor blocking) {
  co_return co_await on_pool(std::move(blocking), [agent] { return agent_state(agent); });
}

// The edit of the agent's configuration file, then the state that detection reads after it.
boost::asio::awaitable<Result<AgentState, AgentError>> edit_and_detect(Agent agent,
                                                                       std::optional<nlohmann::ordered_json> entry,
                                                                       boost::asio::any_io_executor blocking,
                                                                       Deadline deadline) {
  const JsonConfig config = json_config(agent);
  // Never a path under the working directory: without the user's folders there is nothing to edit.
  if (!config.path)
    co_return Err(AgentError{MessageError{"the configuration of " + std::string(display_name(agent)) +
                                     " cannot be found: the user's home folder is not known"}});
  std::string top_key(config.top_key);
  auto edited = co_await edit_json_config(*config.path, std::move(top_key), std::move(entry), blocking,
                                          lock_wait_before(deadline));
  if (!edited) co_return Err(std::move(edited).error());
  co_return co_await detect(agent, std::move(blocking));
}

Result<fs::path, AgentError> program(std::string_view name) {
  auto path = find_on_path(name);
  if (!path) return Err(AgentError{NotInstalled{name}});
  return std::move(*path);
}

std::vector<std::string> remove_args(Agent agent) {
  if (agent == Agent::codex) return {"mcp", "remove", std::string(server_name)};
  return {"mcp", "remove", "--scope", "user", std::string(server_name)};
}

// Claude Code and Codex: the old registration goes first (whatever that answers), then the add.
boost::asio::awaitable<Result<Unit, AgentError>> readd(Agent agent, std::string_view name,
                                                       std::vector<std::string> add_args,
                                                       boost::asio::any_io_executor blocking) {
  auto path = co_await on_pool(std::move(blocking), [name] { return program(name); });
  if (!path) co_return Err(std::move(path).error());
  co_await run_agent_cli(*path, remove_args(agent));
  auto added = co_await run_agent_cli(*path, std::move(add_args));
  if (!added) co_return Err(std::move(added).error());
  co_return Unit{};
}

boost::asio::awaitable<Result<ConnectOutcome, AgentError>> connect_in_turn(Agent agent, host::McpServerSpec spec,
                                                                         boost::asio::any_io_executor blocking,
                                                                         Deadline deadline) {
  switch (agent) {
    case Agent::claude_code:
    case Agent::codex: {
      const bool claude = agent == Agent::claude_code;
      auto args = cli_add_args(spec, claude ? std::optional<std::string_view>("user") : std::nullopt, "--env");
      auto done = co_await readd(agent, claude ? "claude" : "codex", std::move(args), blocking);
      if (!done) co_return Err(std::move(done).error());
      const AgentState state = co_await detect(agent, blocking);
      co_return ConnectOutcome{state, std::nullopt, false};
    }
    case Agent::claude_desktop: {
      auto entry = agents::mcp_spec_json(spec);
      auto state = co_await edit_and_detect(agent, std::move(entry), blocking, deadline);
      if (!state) co_return Err(std::move(state).error());
      co_return ConnectOutcome{*state, std::nullopt, true};
    }
    case Agent::cursor: {
      // The user accepts the link in Cursor; what is detected now is the state before that.
      const AgentState before = co_await detect(agent, blocking);
      co_return ConnectOutcome{before, cursor_install_link(spec), false};
    }
    case Agent::vs_code: {
      auto code = co_await on_pool(blocking, [] { return program("code"); });
      if (!code) co_return Err(std::move(code).error());
      auto entry = agents::mcp_spec_json(spec);
      entry["name"] = server_name;
      entry["type"] = "stdio";
      std::vector<std::string> args = {"--add-mcp", entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
      auto added = co_await run_agent_cli(*code, std::move(args));
      if (!added) co_return Err(std::move(added).error());
      const AgentState state = co_await detect(agent, blocking);
      co_return ConnectOutcome{state, std::nullopt, false};
    }
    case Agent::chatgpt:
      break;
  }
  co_return Err(AgentError{MessageError{std::string(chatgpt_refusal)}});
}

boost::asio::awaitable<Result<AgentState, AgentError>> disconnect_in_turn(Agent agent,
                                                                          boost::asio::any_io_executor blocking,
                                                                          Deadline deadline) {
  switch (agent) {
    case Agent::claude_code:
    case Agent::codex: {
      const std::string_view name = agent == Agent::codex ? "codex" : "claude";
      auto path = co_await on_pool(blocking, [name] { return program(name); });
      if (!path) co_return Err(std::move(path).error());
      auto removed = co_await run_agent_cli(*path, remove_args(agent));
      if (!removed) co_return Err(std::move(removed).error());
      break;
    }
    case Agent::claude_desktop:
    case Agent::cursor:
    case Agent::vs_code:
      co_return co_await edit_and_detect(agent, std::nullopt, blocking, deadline);
    case Agent::chatgpt:
      break;
  }
  co_return co_await detect(agent, blocking);
}

}  // namespace

host::McpServerSpec spec_for(const host::Host& host) { return host::seam(host.kind).mcp_spec(host); }

boost::asio::awaitable<Result<ConnectOutcome, AgentError>> connect_agent(Agent agent, host::McpServerSpec spec,
                                                                       boost::asio::any_io_executor blocking,
                                                                       Turn turn) {
  const Deadline deadline = std::chrono::steady_clock::now() + turn.wait;
  auto held = co_await wait_for_turn(agent, std::move(turn), deadline);
  if (!held) co_return Err(std::move(held).error());
  co_return co_await connect_in_turn(agent, std::move(spec), std::move(blocking), deadline);
}

boost::asio::awaitable<Result<AgentState, AgentError>> disconnect_agent(Agent agent,
                                                                        boost::asio::any_io_executor blocking,
                                                                        Turn turn) {
  const Deadline deadline = std::chrono::steady_clock::now() + turn.wait;
  auto held = co_await wait_for_turn(agent, std::move(turn), deadline);
  if (!held) co_return Err(std::move(held).error());
  co_return co_await disconnect_in_turn(agent, std::move(blocking), deadline);
}

}  // namespace sf::agents
