#pragma once
// Agent tool registration: the six agent tools, what is detected of each, and registering or
// removing the service's MCP server with them.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "host/host.hpp"
#include "host/mcp_spec.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace sf::agents {

enum class Agent { claude_code, claude_desktop, cursor, vs_code, codex, chatgpt };
enum class AgentState { connected, found, not_found, needs_remote };

inline constexpr std::string_view server_name = "sallowfen";

// The id, display name and "how" text of the agent tables; the page's and the report's words.
std::string_view id(Agent agent);
std::string_view display_name(Agent agent);
std::string_view how(Agent agent);
// "connected", "found", "not-found", "needs-remote".
std::string_view text(AgentState state);
// "Connected", "Found", "NotFound", "NeedsRemote".
std::string_view name(AgentState state);

// The agent whose id equals `text` exactly.
std::optional<Agent> parse_agent(std::string_view text);

struct AgentRow {
  Agent agent;
  AgentState state;
};

// The six rows in agent order; runs detection, blocking the calling thread.
std::vector<AgentRow> agent_table();

// [{"agent", "name", "state", "how"}, ...]
nlohmann::ordered_json rows_json(const std::vector<AgentRow>& rows);

// Runs `detect` on the blocking pool and answers its rows as JSON; "[]" when it ends abnormally.
boost::asio::awaitable<std::string> agents_list(boost::asio::any_io_executor blocking,
                                                std::function<std::vector<AgentRow>()> detect = agent_table);

// ---- detection ----

AgentState agent_state(Agent agent);

// The first executable file named `name` in an absolute folder of the program search path.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// Nothing when the user's folders are unknown (no absolute home folder).
std::optional<std::filesystem::path> claude_desktop_config_path();
std::optional<std::filesystem::path> cursor_config_path();
std::optional<std::filesystem::path> vscode_config_path();

// Whether the JSON file holds an entry "sallowfen" under `top_key`; a file that does not parse
// decides by a search for the quoted name.
bool json_has_entry(const std::filesystem::path& path, std::string_view top_key);

// ---- errors and the command-line runner ----

// "{program} is not on this machine".
struct NotInstalled {
  std::string_view program;
};
// A FailedError of this layer carries no exit status: "{path} {first argument} failed: {output}".
using AgentError = std::variant<NotInstalled, MessageError, FailedError, IoError>;

std::string display(const AgentError& error);

// Runs the program (a full path; no shell) with standard input from the null device, and yields
// its standard output followed by its standard error (lenient UTF-8) when it exits with code 0.
boost::asio::awaitable<Result<std::string, AgentError>> run_agent_cli(std::filesystem::path program,
                                                                      std::vector<std::string> args);

// ---- the configuration editor ----

// How long an edit waits for the lock of its file's folder, which an edit by another copy of this
// program holds for a moment, before it gives up on a holder that keeps it.
inline constexpr std::chrono::seconds config_lock_wait{5};

// Sets (entry present) or removes (absent) the member "sallowfen" of the object under `top_key`,
// keeping everything else of the file, with a backup of the text it read. Edits of one folder's
// files take turns through a lock on the folder, also across processes. This is one try, on the
// calling thread: while another edit holds the lock it changes nothing and fails at once with
// "{path} is being edited by another program: ...".
Result<Unit, AgentError> try_edit_json_config(const std::filesystem::path& path, std::string_view top_key,
                                              std::optional<nlohmann::ordered_json> entry);

// The edit, tried on `blocking` (the pool for blocking work) until it has its turn, for at most
// `lock_wait`, after which it fails as a try does. Between tries it waits on a timer of the
// caller's executor, so that a lock another program keeps holds no thread.
boost::asio::awaitable<Result<Unit, AgentError>> edit_json_config(
    std::filesystem::path path, std::string top_key, std::optional<nlohmann::ordered_json> entry,
    boost::asio::any_io_executor blocking, std::chrono::milliseconds lock_wait = config_lock_wait);

// ---- entry forms ----

// The entry an agent tool's configuration holds: {"command", "args"[, "env": {name: value}]}.
nlohmann::ordered_json mcp_spec_json(const host::McpServerSpec& spec);
// The launch with every environment pair kept, repeats and order included (what `mcp_server`
// answers and the self-test records): {"command", "args", "env": [[name, value], ...]}.
nlohmann::ordered_json mcp_spec_pairs(const host::McpServerSpec& spec);
// "mcp" "add" "sallowfen" ["--scope" SCOPE] [FLAG NAME=VALUE]... "--" COMMAND ARGS...
std::vector<std::string> cli_add_args(const host::McpServerSpec& spec, std::optional<std::string_view> scope,
                                      std::string_view env_flag);
std::string cursor_install_link(const host::McpServerSpec& spec);

// ---- connecting and disconnecting ----

struct ConnectOutcome {
  AgentState state;
  std::optional<std::string> open;
  bool restart = false;
};

// {"state", "open", "restart"}
nlohmann::ordered_json outcome_json(const ConnectOutcome& outcome);

// How the host's kind launches the MCP server.
host::McpServerSpec spec_for(const host::Host& host);

// How long a connect or disconnect waits, from its start, for an earlier one of the same agent and
// then for the lock of its configuration's folder together: the one that runs waits for the agent
// tool's program without a limit, so one that hangs would hold every later call of its agent for as
// long as the program runs. Twice the lock wait of an edit, so that a call behind one that waits out
// a lock another program holds still gets its turn.
inline constexpr std::chrono::seconds turn_wait{10};

// How a call waits for its turn.
struct Turn {
  // The bound of the whole wait, turn and folder lock together.
  std::chrono::milliseconds wait = turn_wait;
  // Asked once the turn has come: a call no longer wanted then (the page that asked for it has
  // gone) ends without doing anything. Unset: always wanted.
  std::function<bool()> wanted;
};

// Their file work (the program lookup, the configuration edit, detection) runs on `blocking`, the
// runtime's pool for blocking work; only the agent tools' programs are awaited where they are called.
// Calls for one agent take turns in the order they came; a call waiting for its turn holds no thread,
// and gives up after `turn.wait` with "an earlier connect or undo of {name} is still running". An
// edit's wait for its folder's lock ends within the same `turn.wait` from the call's start.
boost::asio::awaitable<Result<ConnectOutcome, AgentError>> connect_agent(Agent agent, host::McpServerSpec spec,
                                                                       boost::asio::any_io_executor blocking,
                                                                       Turn turn = {});
boost::asio::awaitable<Result<AgentState, AgentError>> disconnect_agent(Agent agent,
                                                                        boost::asio::any_io_executor blocking,
                                                                        Turn turn = {});

// Ends the agent tools' programs still running, with whatever they started, and waits until they
// have ended; a program started after this ends at once. For the program's exit: the calls that
// run them set no time limit, so a tool that hangs would otherwise outlive the program.
boost::asio::awaitable<void> end_running_tools();

// Lets the agent tools' programs run again after end_running_tools, for a process that goes on
// after it (tests); the program's exit never calls it.
void allow_running_tools();

}  // namespace sf::agents
