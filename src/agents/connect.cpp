#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>

#include "agents/agents.hpp"
#include "agents/detection.hpp"
#include "host/seam.hpp"

namespace fs = std::filesystem;

namespace sf::agents {
namespace {

// co_spawn hands a default-constructed value to the waiter when the work throws; a Result has none.
template <class Work>
boost::asio::awaitable<std::optional<std::invoke_result_t<Work&>>> call(Work work) {
  co_return work();
}

// Runs `work` on the pool for blocking work, where a file that another program holds keeps no
// worker of the runtime waiting, and resumes the caller on its own executor.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> on_pool(boost::asio::any_io_executor pool, Work work) {
  auto done = co_await boost::asio::co_spawn(pool, call(std::move(work)), boost::asio::use_awaitable);
  co_return std::move(*done);
}

constexpr std::string_view chatgpt_refusal =
    "ChatGPT reaches only a public HTTPS MCP server; this machine's sallowfen is on loopback";

struct JsonConfig {
  std::optional<fs::path> path;
  std::string_view top_key;
};

JsonConfig json_config(Agent agent) {
  switch (agent) {
    case Agent::claude_desktop: return {claude_desktop_config_path(), "mcpServers"};
    case Agent::cursor: return {cursor_config_path(), "mcpServers"};
    default: return {vscode_config_path(), "servers"};
  }
}

// The edit of the agent's configuration file, then the state that detection reads after it.
Result<AgentState, AgentError> edit_and_detect(Agent agent, std::optional<nlohmann::ordered_json> entry) {
  const JsonConfig config = json_config(agent);
  // Never a path under the working directory: without the user's folders there is nothing to edit.
  if (!config.path)
    return Err(AgentError{MessageError{"the configuration of " + std::string(display_name(agent)) +
                                  " cannot be found: the user's home folder is not known"}});
  auto edited = edit_json_config(*config.path, config.top_key, std::move(entry));
  if (!edited) return Err(std::move(edited).error());
  return agent_state(agent);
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

boost::asio::awaitable<AgentState> detect(Agent agent, boost::asio::any_io_executor blocking) {
  co_return co_await on_pool(std::move(blocking), [agent] { return agent_state(agent); });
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

}  // namespace

host::McpServerSpec spec_for(const host::Host& host) { return host::seam(host.kind).mcp_spec(host); }

boost::asio::awaitable<Result<ConnectOutcome, AgentError>> connect_agent(Agent agent, host::McpServerSpec spec,
                                                                       boost::asio::any_io_executor blocking) {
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
      // A named local, not a temporary of the co_await: GCC 12 releases such a temporary's captures twice.
      auto edit = [entry = agents::mcp_spec_json(spec)]() mutable {
        return edit_and_detect(Agent::claude_desktop, std::move(entry));
      };
      auto state = co_await on_pool(blocking, std::move(edit));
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

boost::asio::awaitable<Result<AgentState, AgentError>> disconnect_agent(Agent agent,
                                                                        boost::asio::any_io_executor blocking) {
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
      co_return co_await on_pool(blocking, [agent] { return edit_and_detect(agent, std::nullopt); });
    case Agent::chatgpt:
      break;
  }
  co_return co_await detect(agent, blocking);
}

}  // namespace sf::agents
