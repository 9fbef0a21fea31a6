/*
 * The wsl seam runs guest scripts as the guest user through sh -c in the application's
 * distribution. Provisioning delegates to provision_wsl, stopping terminates the distribution, and
 * agent tools get wsl.exe starting the tool directly.
 */
#include "host/wsl/wsl.hpp"

#include <string>
#include <vector>

#include "host/wsl/provision.hpp"
#include "host/wsl/runner.hpp"

namespace sf::host {
namespace {

platform::Command wsl_guest_command(const Host&, std::string_view script) {
  platform::Command cmd = wsl_command();
  // --cd ~ starts the script in the guest user's home, and -e runs sh without going through the
  // user's login shell.
  cmd.args = {"-d", std::string(wsl_distribution), "-u", std::string(guest_user), "--cd", "~", "-e", "sh", "-c",
              std::string(script)};
  return cmd;
}

boost::asio::awaitable<Result<Unit, HostError>> wsl_provision(const Host& host, const ProgressSink& sink) {
  co_return co_await provision_wsl(host.data_dir, sink);
}

// Terminates the distribution: every process in it.
boost::asio::awaitable<void> wsl_stop(const Host&) {
  const std::vector<std::string> args{"--terminate", std::string(wsl_distribution)};
  const std::string_view label = "stopping the distribution";
  // The result is discarded: a failed terminate still lets shutdown go on.
  co_await run_wsl(args, label);
}

McpServerSpec wsl_mcp_spec(const Host&) { return mcp_spec_wsl(); }

}  // namespace

McpServerSpec mcp_spec_wsl() {
  return {wsl_exe_windows_text(),
          {"-d", std::string(wsl_distribution), "-u", std::string(guest_user), "--cd", "~", "-e",
           "/home/" + std::string(guest_user) + "/.local/bin/sallowfen", "mcp"},
          {}};
}

const Seam wsl_seam{"wsl", wsl_guest_command, wsl_provision, wsl_stop, wsl_mcp_spec};

}  // namespace sf::host
