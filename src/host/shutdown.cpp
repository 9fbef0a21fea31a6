#include "host/shutdown.hpp"

#include <string>
#include <vector>

#include "host/wsl/runner.hpp"

namespace sf::host {

boost::asio::awaitable<void> stop_guest(const Host& host) {
  if (host.kind != HostKind::wsl) co_return;
  const std::vector<std::string> args{"--terminate", std::string(wsl_distribution)};
  const std::string_view label = "stopping the distribution";
  co_await run_wsl(args, label);
}

boost::asio::awaitable<void> shutdown_host(std::optional<platform::Child> launcher, const Host& host) {
  if (launcher) {
    if (!platform::kill(*launcher)) co_await platform::wait(*launcher);
    launcher.reset();
  }
  co_await stop_guest(host);
}

}  // namespace sf::host
