
/*
 * Builds the forms in which a server's launch spec is handed to the agent tools. These are a JSON
 * object with `env` as an object, a JSON object with `env` as name/value pairs, the argument list
 * of a tool's `mcp add` command, and Cursor's install link. `cursor_install_link` reuses
 * `mcp_spec_json`, so the link and the object form always carry the same fields. `outcome_json`
 * reports a connect attempt with the state's text from `text`.
 */
#include "agents/agents.hpp"
#include "util/base64.hpp"

namespace sf::agents {
namespace {

using json = nlohmann::ordered_json;

// Cursor's deep-link handler.
constexpr std::string_view cursor_install_base = "cursor://anysphere.cursor-deeplink/mcp/install";

// No indentation, and bytes that are not UTF-8 are replaced rather than making the dump throw.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// application/x-www-form-urlencoded: only A-Z a-z 0-9 * - . _ stay; a space is "+".
std::string form_encode(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      // Each other byte becomes two upper-case hex digits, high nibble first: '/' is 0x2F, giving
      // 2 and F, so "%2F".
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 0xF];
    }
  }
  return out;
}

}  // namespace

json mcp_spec_json(const host::McpServerSpec& spec) {
  // `env` appears only when the spec has variables; `command` and `args` are always written.
  json entry = json::object();
  entry["command"] = spec.command;
  entry["args"] = spec.args;
  if (!spec.env.empty()) {
    json env = json::object();
    for (const auto& [name, value] : spec.env) env[name] = value;
    entry["env"] = std::move(env);
  }
  return entry;
}

json mcp_spec_pairs(const host::McpServerSpec& spec) {
  // Unlike `mcp_spec_json`, `env` is always present, as [[name, value], ...], and is empty when
  // there are none.
  json env = json::array();
  for (const auto& [name, value] : spec.env) env.push_back(json::array({name, value}));
  json entry = json::object();
  entry["command"] = spec.command;
  entry["args"] = spec.args;
  entry["env"] = std::move(env);
  return entry;
}

std::vector<std::string> cli_add_args(const host::McpServerSpec& spec, std::optional<std::string_view> scope,
                                      std::string_view env_flag) {
  // For scope "user", env {K: V}, flag "-e", command "x" and args ["a"], the result is: mcp add
  // <server_name> --scope user -e K=V -- x a.
  std::vector<std::string> args = {"mcp", "add", std::string(server_name)};
  if (scope) {
    args.emplace_back("--scope");
    args.emplace_back(*scope);
  }
  for (const auto& [name, value] : spec.env) {
    args.emplace_back(env_flag);
    args.push_back(name + "=" + value);
  }
  // "--" ends the tool's own options, so arguments of the command that begin with "-" reach the
  // command as they are.
  args.emplace_back("--");
  args.push_back(spec.command);
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  return args;
}

std::string cursor_install_link(const host::McpServerSpec& spec) {
  // Base64 text may hold '+', '/' and '=', which `form_encode` turns into %2B, %2F and %3D.
  const std::string config = encode_base64(compact(agents::mcp_spec_json(spec)));
  return std::string(cursor_install_base) + "?name=" + form_encode(server_name) + "&config=" + form_encode(config);
}

nlohmann::ordered_json outcome_json(const ConnectOutcome& outcome) {
  json out = json::object();
  out["state"] = text(outcome.state);
  // An absent `open` is written as JSON null rather than left out.
  out["open"] = outcome.open ? json(*outcome.open) : json(nullptr);
  out["restart"] = outcome.restart;
  return out;
}

}  // namespace sf::agents
