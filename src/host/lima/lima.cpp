/*
 * Fits the lima host kind into the shared Seam table. Guest scripts run through `limactl shell` in
 * the machine's root directory with LIMA_HOME set, provisioning goes to provision_lima, and
 * stopping does nothing.
 */
#include "host/lima/lima.hpp"

#include <string>

#include "host/lima/paths.hpp"
#include "host/lima/provision.hpp"
#include "platform/files.hpp"

namespace sf::host {
namespace {

platform::Command lima_guest_command(const Host& host, std::string_view script) {
  platform::Command cmd = limactl_command(host.data_dir);
  cmd.args = {"shell", "--workdir", "/", std::string(lima_instance), "sh", "-c", std::string(script)};
  return cmd;
}

boost::asio::awaitable<Result<Unit, HostError>> lima_provision(const Host& host, const ProgressSink& sink) {
  co_return co_await provision_lima(host.data_dir, sink);
}

boost::asio::awaitable<void> lima_stop(const Host&) { co_return; }

McpServerSpec lima_mcp_spec(const Host& host) { return mcp_spec_lima(host.data_dir); }

}  // namespace

McpServerSpec mcp_spec_lima(const std::filesystem::path& data_dir) {
  // exec replaces the guest shell with the tool, so the MCP client talks to the tool's own
  // standard streams.
  return {platform::path_text(limactl_path(data_dir)),
          {"shell", "--workdir", "/", std::string(lima_instance), "sh", "-c",
           "exec " + std::string(tool_reference) + " mcp"},
          {{"LIMA_HOME", platform::path_text(lima_home_dir(data_dir))}}};
}

// Aggregate initialisation: the five values fill Seam's members in declaration order.
const Seam lima_seam{"lima", lima_guest_command, lima_provision, lima_stop, lima_mcp_spec};

}  // namespace sf::host
