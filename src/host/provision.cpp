/*
 * Dispatches provisioning on the host kind. Native needs nothing, wsl runs its own provisioning in
 * the data directory, and Lima always ends with a message error.
 */
#include "host/provision.hpp"

#include "host/wsl/provision.hpp"

namespace sf::host {

boost::asio::awaitable<Result<Unit, HostError>> provision(const Host& host, const ProgressSink& sink) {
  switch (host.kind) {
    case HostKind::native:
      co_return Unit{};
    case HostKind::wsl:
      co_return co_await provision_wsl(host.data_dir, sink);
    case HostKind::lima:
      break;
  }
  co_return Err(HostError(MessageError{"this build cannot make a Lima virtual machine ready yet"}));
}

}  // namespace sf::host
