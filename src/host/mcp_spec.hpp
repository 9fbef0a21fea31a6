#pragma once
// How an agent tool on this machine starts the service's MCP server. Each host kind builds its own
// (native/, wsl/, lima/); `seam(kind).mcp_spec` picks it.
#include <string>
#include <utility>
#include <vector>

namespace sf::host {

struct McpServerSpec {
  std::string command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

}  // namespace sf::host
