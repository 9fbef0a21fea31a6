/*
 * Builds the JSON texts that the commands answer with or send on channels. Progress reports and
 * MCP specs go through `dump`, which replaces bytes that are not UTF-8 instead of throwing; the
 * host info and start answers use nlohmann's plain `dump()`, which throws on such bytes.
 */
#include "desktop/commands/answers.hpp"

#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "pins/pins.hpp"
#include "platform/build_info.hpp"

namespace sf::desktop {
namespace {

using json = nlohmann::ordered_json;

// Texts from the guest or the environment may hold bytes that are not UTF-8; they must not make
// the answer unsendable.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string host_info_json(const host::Host& host) {
  return json{{"os", platform::build_os},
              {"arch", platform::build_arch},
              {"layer", host::display_name(host.kind)},
              {"sallowfen", pins::pins().sallowfen.version},
              {"app", SF_APP_VERSION}}
      .dump();
}

std::string host_started_json(const app::Started& started) {
  json answer{{"url", started.url}};
  // The key is left out, not set to false, when `installed_now` holds nothing.
  if (started.installed_now) answer["installedNow"] = *started.installed_now;
  return answer.dump();
}

std::string progress_json(const host::Progress& p) {
  json j;
  j["step"] = p.step;
  j["detail"] = p.detail;
  // An absent count becomes JSON null, so a step without counts sends {"done": null, "total":
  // null}.
  j["done"] = p.done ? json(*p.done) : json(nullptr);
  j["total"] = p.total ? json(*p.total) : json(nullptr);
  return dump(j);
}

std::string mcp_server_json(const host::McpServerSpec& spec) { return dump(agents::mcp_spec_pairs(spec)); }

}  // namespace sf::desktop
