#pragma once
// Stopping what the program started, at exit.
#include <boost/asio/awaitable.hpp>
#include <optional>

#include "host/host.hpp"
#include "platform/process.hpp"

namespace sf::host {

// wsl: terminates the distribution (every process in it); lima and native: nothing. Never fails.
boost::asio::awaitable<void> stop_guest(const Host& host);

// Kills the kept launcher and waits for it when the kill succeeded, then stops the guest. Never
// fails; the caller bounds how long it waits.
boost::asio::awaitable<void> shutdown_host(std::optional<platform::Child> launcher, const Host& host);

}  // namespace sf::host
