#pragma once
// The one place that picks a host kind's code. Each kind (native/, wsl/, lima/) gives the same
// small face; everything else in the host layer goes through `seam(kind)`.
#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "host/errors.hpp"
#include "host/host.hpp"
#include "host/mcp_spec.hpp"
#include "host/progress.hpp"
#include "platform/process.hpp"
#include "util/result.hpp"

namespace sf::host {

struct Seam {
  std::string_view name;
  // The not yet started process that runs `script` through "sh" "-c" in the guest; without the
  // preparation every child gets (guest_command in guest.hpp adds it).
  platform::Command (*guest_command)(const Host& host, std::string_view script);
  // Makes the guest ready before the service is looked for.
  boost::asio::awaitable<Result<Unit, HostError>> (*provision)(const Host& host, const ProgressSink& sink);
  // Stops the guest at exit; never fails.
  boost::asio::awaitable<void> (*stop)(const Host& host);
  // How an agent tool on this machine starts the service's MCP server.
  McpServerSpec (*mcp_spec)(const Host& host);
};

const Seam& seam(HostKind kind);

}  // namespace sf::host
