#pragma once
// How an agent tool on this machine starts the service's MCP server, per host kind.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace sf::host {

struct McpServerSpec {
  std::string command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

// "$HOME/.local/bin/sallowfen" "mcp", with HOME read now (empty when unset or not Unicode).
McpServerSpec mcp_spec_native();

// limactl "shell" ... "sh" "-c" "exec \"$HOME/.local/bin/sallowfen\" mcp", with LIMA_HOME.
McpServerSpec mcp_spec_lima(const std::filesystem::path& data_dir);

// wsl.exe starting the tool by its absolute path in the distribution, without a shell.
McpServerSpec mcp_spec_wsl();

}  // namespace sf::host
