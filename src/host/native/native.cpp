/*
 * The native seam runs guest scripts through the local `sh -c`. Provisioning and stopping do
 * nothing, and the MCP spec is the tool in the user's own home.
 */
#include "host/native/native.hpp"

#include "platform/environment.hpp"

namespace sf::host {
namespace {

platform::Command native_guest_command(const Host&, std::string_view script) {
  platform::Command cmd;
  cmd.program = "sh";
  cmd.args = {"-c", std::string(script)};
  return cmd;
}

boost::asio::awaitable<Result<Unit, HostError>> native_provision(const Host&, const ProgressSink&) { co_return Unit{}; }

boost::asio::awaitable<void> native_stop(const Host&) { co_return; }

McpServerSpec native_mcp_spec(const Host&) { return mcp_spec_native(); }

}  // namespace

McpServerSpec mcp_spec_native() {
  return {platform::env_text("HOME").value_or("") + "/.local/bin/sallowfen", {"mcp"}, {}};
}

// The initializers follow Seam's field order: name, guest_command, provision, stop, mcp_spec.
const Seam native_seam{"native", native_guest_command, native_provision, native_stop, native_mcp_spec};

}  // namespace sf::host
