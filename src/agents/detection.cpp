/*
 * Works out, from files and the program search path alone, how far each agent tool is set up, and
 * where the editable configurations live. Configuration reads go through read_text, which counts
 * their bytes on the calling thread with note_read, and take_reads hands that count over and
 * starts it again at zero. agent_state combines checks for each agent: connected when its
 * configuration holds a "sallowfen" entry (or, for Codex, table), found when its program is on the
 * search path or its folders exist, else not found.
 */
#include <cstdlib>
#include <utility>

#include "agents/agents.hpp"
#include "agents/detection.hpp"
#include "agents/json_document.hpp"
#include "host/guest.hpp"
#include "platform/known_folders.hpp"
#include "platform/program_search.hpp"
#include "platform/replace_file.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace sf::agents {
namespace {

// What this thread has read of configurations since work on the pool last asked.
thread_local std::size_t read_here = 0;

using platform::KnownFolder;

// Links followed. Whatever is no regular file (a pipe, a device, a folder) or is larger than a
// configuration can sensibly be counts as unreadable, and nothing here waits on it.
std::optional<std::string> read_text(const fs::path& path) {
  auto read = platform::read_regular_file(path, platform::AtLink::follow);
  // A failed read and a file that is not there both end here as nothing.
  if (!read || !*read) return std::nullopt;
  // Counted before the UTF-8 check, so a file that is then refused still adds to this thread's
  // reads.
  note_read((*read)->bytes.size());
  if (!text::is_valid_utf8((*read)->bytes)) return std::nullopt;
  return std::move((*read)->bytes);
}

// Links followed; anything that cannot be inspected counts as absent.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::optional<fs::path> under(KnownFolder folder, std::initializer_list<std::string_view> parts) {
  auto base = user_folder(folder);
  if (!base) return std::nullopt;
  // Parts are appended in order: Profile with {".codex", "config.toml"} gives
  // {home}/.codex/config.toml.
  for (const auto part : parts) *base /= part;
  return base;
}

bool holds_entry(const JsonValue& document, std::string_view top_key) {
  if (!document.is_object()) return false;
  const JsonValue* table = document.find(top_key);
  // The entry counts only inside an object: a `top_key` holding an array or a string leaves the
  // tool not connected.
  return table != nullptr && table->is_object() && table->find(server_name) != nullptr;
}

bool claude_code_has_entry() {
  const auto path = under(KnownFolder::Profile, {".claude.json"});
  if (!path) return false;
  const auto text = read_text(*path);
  if (!text) return false;
  const auto document = parse_json_document(*text);
  return document && holds_entry(*document, "mcpServers");
}

bool codex_has_table() {
  const auto path = under(KnownFolder::Profile, {".codex", "config.toml"});
  if (!path) return false;
  const auto text = read_text(*path);
  if (!text) return false;
  const std::string header = "[mcp_servers." + std::string(server_name) + "]";
  std::string_view rest = *text;
  for (;;) {
    const auto lf = rest.find('\n');
    // Only a whole line matches, with white space trimmed: "  [mcp_servers.sallowfen]  " does,
    // "[mcp_servers.sallowfen.env]" or the header followed by a comment does not. On the last line
    // `lf` is npos, and substr then takes the rest.
    if (text::trim_white_space(rest.substr(0, lf)) == header) return true;
    if (lf == std::string_view::npos) return false;
    rest.remove_prefix(lf + 1);
  }
}

bool installed_in_programs(std::string_view first, std::string_view second) {
  const auto base = under(KnownFolder::LocalAppData, {"Programs"});
  if (!base) return false;
  // Either of the two names under {local app data}/Programs counts, file or folder.
  return entry_exists(*base / first) || entry_exists(*base / second);
}

bool on_path(std::string_view program) { return find_on_path(program).has_value(); }

}  // namespace

std::optional<fs::path> user_folder(KnownFolder folder) {
  // A folder that is not absolute would put the tools' files under the working directory.
  auto path = platform::known_folder(folder);
  if (!path || !path->is_absolute()) return std::nullopt;
  return path;
}

std::optional<fs::path> claude_desktop_config_path() {
  return under(KnownFolder::RoamingAppData, {"Claude", "claude_desktop_config.json"});
}
std::optional<fs::path> cursor_config_path() { return under(KnownFolder::Profile, {".cursor", "mcp.json"}); }
std::optional<fs::path> vscode_config_path() {
  return under(KnownFolder::RoamingAppData, {"Code", "User", "mcp.json"});
}

bool json_has_entry(const fs::path& path, std::string_view top_key) {
  const auto text = read_text(path);
  if (!text) return false;
  const auto document = parse_json_document(*text);
  if (document) return holds_entry(*document, top_key);
  // Any quoted "sallowfen" in the unparsed text counts, even under another key.
  return text->find("\"" + std::string(server_name) + "\"") != std::string::npos;
}

std::optional<fs::path> find_on_path(std::string_view name) {
  const auto& override_path = host::path_override();
  const char* env = std::getenv("PATH");
  // The override replaces PATH entirely; with neither there is nothing to search.
  if (!override_path && env == nullptr) return std::nullopt;
  const std::string search = override_path ? *override_path : std::string(env);
  // A search path that is not valid UTF-8 finds nothing rather than a part of it.
  if (!text::is_valid_utf8(search)) return std::nullopt;
  return platform::find_program(search, name);
}

AgentState agent_state(Agent agent) {
  const auto has_entry = [](const std::optional<fs::path>& path, std::string_view key) {
    return path && json_has_entry(*path, key);
  };
  // An existing parent folder of the configuration counts as found, e.g. a .cursor folder in the
  // home folder without mcp.json.
  const auto folder_of = [](const std::optional<fs::path>& path) { return path && is_folder(path->parent_path()); };
  bool connected = false;
  bool found = false;
  switch (agent) {
    case Agent::claude_code:
      connected = claude_code_has_entry();
      found = connected || on_path("claude");
      break;
    case Agent::claude_desktop: {
      const auto config = claude_desktop_config_path();
      connected = has_entry(config, "mcpServers");
      found = connected || folder_of(config) || installed_in_programs("Claude", "AnthropicClaude");
      break;
    }
    case Agent::cursor: {
      const auto config = cursor_config_path();
      connected = has_entry(config, "mcpServers");
      found = connected || on_path("cursor") || folder_of(config) || installed_in_programs("Cursor", "cursor");
      break;
    }
    case Agent::vs_code:
      connected = has_entry(vscode_config_path(), "servers");
      found = connected || on_path("code") || installed_in_programs("Visual Studio Code", "Microsoft VS Code");
      break;
    case Agent::codex:
      connected = codex_has_table();
      found = connected || on_path("codex");
      break;
    case Agent::chatgpt:
      // ChatGPT returns before any file is looked at: it is needs_remote whatever is on this
      // machine.
      return AgentState::needs_remote;
  }
  // Connected takes precedence over found, which takes precedence over not found.
  return connected ? AgentState::connected : found ? AgentState::found : AgentState::not_found;
}

void note_read(std::size_t bytes) { read_here += bytes; }

// Only the calling thread's count, since the last time it was taken on that thread.
std::size_t take_reads() { return std::exchange(read_here, 0); }

}  // namespace sf::agents
