#pragma once
// The service's base URL and key, as the service saves them in client.json inside the guest.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.hpp"
#include "platform/process.hpp"

namespace sf::host {

struct Connection {
  std::string url;
  std::string key;
};

// Prints the service's client.json from the guest ($SALLOWFEN_CONFIG, else under $XDG_CONFIG_HOME,
// else under $HOME/.config; the last as a fallback when the chosen path is no regular file);
// prints nothing when there is none, and always exits 0.
inline constexpr std::string_view credentials_one_liner =
    "f=\"${SALLOWFEN_CONFIG:-${XDG_CONFIG_HOME:-$HOME/.config}/sallowfen/client.json}\"; "
    "[ -f \"$f\" ] || f=\"$HOME/.config/sallowfen/client.json\"; cat \"$f\" 2>/dev/null || true";

// One JSON value with only white space around it: {"url": string, "key": string} (other members
// skipped; url or key twice, missing or not a string fails) or ["url", "key"] (exactly two strings).
std::optional<Connection> parse_connection(std::string_view text);

// client.json is a few hundred bytes. A file that is something else (a pipe that never ends,
// a link to a device) must not hold up or exhaust the start: past these it counts as none.
inline constexpr platform::CaptureLimits credentials_limits{std::size_t{1} << 20, std::chrono::seconds(30)};

// Reads and parses client.json from the guest; every failure yields nothing.
boost::asio::awaitable<std::optional<Connection>> read_credentials(const Host& host,
                                                                   platform::CaptureLimits limits = credentials_limits);

}  // namespace sf::host
