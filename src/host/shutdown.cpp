/*
 * Stops the kept launcher, then the guest through the host kind's seam.
 */
#include "host/shutdown.hpp"

#include "host/seam.hpp"

namespace sf::host {

boost::asio::awaitable<void> stop_guest(const Host& host) { return seam(host.kind).stop(host); }

boost::asio::awaitable<void> shutdown_host(std::optional<platform::Child> launcher, const Host& host) {
  if (launcher) {
    // A failed kill skips the wait, which could otherwise block on a child still running.
    if (!platform::kill(*launcher)) co_await platform::wait(*launcher);
    launcher.reset();
  }
  co_await stop_guest(host);
}

}  // namespace sf::host
