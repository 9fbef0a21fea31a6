#pragma once
// The page's JSON for what the commands answer and send, in one place.
#include <string>

#include "app/app.hpp"
#include "host/mcp_spec.hpp"
#include "host/progress.hpp"

namespace sf::desktop {

// {"os", "arch", "layer", "sallowfen", "app"}, in this order.
std::string host_info_json(const host::Host& host);

// {"url"} when the stored service still answered, otherwise {"url", "installedNow"}.
std::string host_started_json(const app::Started& started);

// {"step", "detail", "done", "total"} with null for an absent count.
std::string progress_json(const host::Progress& p);

// What `mcp_server` answers: the host kind's launch with its environment as pairs,
// {"command": ..., "args": [...], "env": [[name, value], ...]}, compact.
std::string mcp_server_json(const host::McpServerSpec& spec);

}  // namespace sf::desktop
