/*
 * Builds the command an agent tool runs to start the service's MCP server, one spec per host kind:
 * the program to run, its arguments and any environment pairs to add.
 */
#include "host/mcp_spec.hpp"

#include "host/host.hpp"
#include "host/lima/paths.hpp"
#include "host/wsl/runner.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace sf::host {
namespace {

std::string home_text() { return platform::env_text("HOME").value_or(""); }

}  // namespace

McpServerSpec mcp_spec_native() {
  return {home_text() + "/.local/bin/sallowfen", {"mcp"}, {}};
}

McpServerSpec mcp_spec_lima(const std::filesystem::path& data_dir) {
  // LIMA_HOME points limactl at this data directory's Lima home, where the instance lives. The
  // tool then runs through `sh -c` inside the instance, starting from /.
  return {platform::path_text(limactl_path(data_dir)),
          {"shell", "--workdir", "/", std::string(lima_instance), "sh", "-c",
           "exec " + std::string(tool_reference) + " mcp"},
          {{"LIMA_HOME", platform::path_text(lima_home_dir(data_dir))}}};
}

McpServerSpec mcp_spec_wsl() {
  return {wsl_exe_windows_text(),
          {"-d", std::string(wsl_distribution), "-u", std::string(guest_user), "--cd", "~", "-e",
           "/home/" + std::string(guest_user) + "/.local/bin/sallowfen", "mcp"},
          {}};
}

}  // namespace sf::host
