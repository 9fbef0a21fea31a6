#pragma once
// The machine's TCP connections as the kernel lists them, for tests that must know how many
// connections a client holds without asking the client.
#include <cstddef>

namespace sf::test {

// How many of the machine's IPv4 TCP connections to `port` on the far end are established.
std::size_t connections_to(int port);

}  // namespace sf::test
