#pragma once
// The lima host: the service runs in the application's own Lima virtual machine.
#include <filesystem>

#include "host/seam.hpp"

namespace sf::host {

extern const Seam lima_seam;

// limactl "shell" ... "sh" "-c" "exec \"$HOME/.local/bin/sallowfen\" mcp", with LIMA_HOME.
McpServerSpec mcp_spec_lima(const std::filesystem::path& data_dir);

}  // namespace sf::host
