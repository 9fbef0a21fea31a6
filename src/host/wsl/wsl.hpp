#pragma once
// The wsl host: the service runs in the application's own WSL distribution.
#include "host/seam.hpp"

namespace sf::host {

extern const Seam wsl_seam;

// wsl.exe starting the tool by its absolute path in the distribution, without a shell.
McpServerSpec mcp_spec_wsl();

}  // namespace sf::host
