/*
 * Holds the fixed facts about each agent tool: its id, its display name and how it is connected.
 * These are looked up by the `Agent` value, and states are given names. `agent_table` and
 * `agents_list` produce the list of agents and their detected states. `parse_agent` and the table
 * both walk `all_agents`, so they use its order.
 */
#include <array>

#include "agents/agents.hpp"
#include "agents/pool.hpp"

namespace sf::agents {
namespace {

struct AgentNames {
  std::string_view id, display, how;
};

// `names` indexes this array by the Agent's numeric value, so the entries must stay in the enum's
// order.
constexpr std::array<AgentNames, 6> agent_names = {{
    {"claude-code", "Claude Code", "claude mcp add"},
    {"claude-desktop", "Claude Desktop", "claude_desktop_config.json"},
    {"cursor", "Cursor", "Cursor's install link"},
    {"vs-code", "VS Code", "code --add-mcp"},
    {"codex", "Codex", "codex mcp add"},
    {"chatgpt", "ChatGPT", "needs a public MCP endpoint"},
}};

// The order of rows in `agent_table` and the order `parse_agent` tries.
constexpr std::array<Agent, 6> all_agents = {Agent::claude_code, Agent::claude_desktop, Agent::cursor,
                                             Agent::vs_code,     Agent::codex,          Agent::chatgpt};

// No range check: an Agent value outside 0 to 5 reads past the array.
const AgentNames& names(Agent agent) { return agent_names[static_cast<std::size_t>(agent)]; }

}  // namespace

std::string_view id(Agent agent) { return names(agent).id; }
std::string_view display_name(Agent agent) { return names(agent).display; }
std::string_view how(Agent agent) { return names(agent).how; }

// Lower-case, hyphenated text, as written into `rows_json` and `outcome_json`.
std::string_view text(AgentState state) {
  switch (state) {
    case AgentState::connected: return "connected";
    case AgentState::found: return "found";
    case AgentState::not_found: return "not-found";
    case AgentState::needs_remote: return "needs-remote";
  }
  // Reached only for a value outside the enumerators; it gives an empty view.
  return {};
}

std::string_view name(AgentState state) {
  switch (state) {
    case AgentState::connected: return "Connected";
    case AgentState::found: return "Found";
    case AgentState::not_found: return "NotFound";
    case AgentState::needs_remote: return "NeedsRemote";
  }
  return {};
}

std::optional<Agent> parse_agent(std::string_view text) {
  // Exact, case-sensitive match against the ids: "cursor" parses, "Cursor" gives nothing.
  for (const Agent agent : all_agents)
    if (id(agent) == text) return agent;
  return std::nullopt;
}

std::vector<AgentRow> agent_table() {
  std::vector<AgentRow> rows;
  for (const Agent agent : all_agents)
    rows.push_back({agent, agent == Agent::chatgpt ? AgentState::needs_remote : agent_state(agent)});
  return rows;
}

nlohmann::ordered_json rows_json(const std::vector<AgentRow>& rows) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const AgentRow& row : rows) {
    // ordered_json keeps the keys in the order agent, name, state, how.
    nlohmann::ordered_json r = nlohmann::ordered_json::object();
    r["agent"] = id(row.agent);
    r["name"] = display_name(row.agent);
    r["state"] = text(row.state);
    r["how"] = how(row.agent);
    out.push_back(std::move(r));
  }
  return out;
}

boost::asio::awaitable<std::string> agents_list(boost::asio::any_io_executor blocking,
                                                std::function<std::vector<AgentRow>()> detect) {
  std::vector<AgentRow> rows;
  try {
    // `on_pool` runs `detect` on the blocking pool, and an exception thrown there surfaces here as
    // the co_await throws.
    rows = co_await on_pool(std::move(blocking), std::move(detect));
  } catch (...) {
    // The page's list never fails: a detection that ended abnormally shows no rows.
    co_return "[]";
  }
  co_return rows_json(rows).dump();
}

}  // namespace sf::agents
