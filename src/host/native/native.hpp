#pragma once
// The native host: the service runs on this machine itself, and needs nothing made ready.
#include "host/seam.hpp"

namespace sf::host {

extern const Seam native_seam;

// "$HOME/.local/bin/sallowfen" "mcp", with HOME read now (empty when unset or not Unicode).
McpServerSpec mcp_spec_native();

}  // namespace sf::host
