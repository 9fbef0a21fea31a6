#pragma once
// The WebSocket client of the terminal check: one conversation from the opening handshake to the
// close.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace sf::selftest::ws {

// What a connection needs of a "ws" or "wss" URL.
struct Target {
  std::string scheme;       // lower case
  std::string host;         // a name, or an address without brackets
  std::string port;         // "80" or "443" when the URL names none
  std::string host_header;  // the authority without user information
  std::string resource;     // path and query; "/" when empty
};

// Fails with a description when the URL does not parse or names no host.
Result<Target, std::string> parse_target(std::string_view url);

struct Conversation {
  enum class End {
    answered,        // `on_text` accepted a message; a close message was sent
    unanswered,      // the connection ended, broke or outlasted the wait first
    connect_failed,  // no connection, or a handshake that was refused or chose no offered subprotocol
    send_failed,
  };
  End end = End::unanswered;
  std::string description;  // for connect_failed and send_failed
};

// TCP for "ws", TLS with the default certificate checks for "wss"; offers `protocols` (the value of
// "sec-websocket-protocol") and requires the answer to name one of them. Sends `frames` as text
// messages, then hands each text message to `on_text` until it returns true, the connection ends, or
// `wait` has passed since the last frame was written. Other messages are skipped. After an accepted
// message the close waits at most a few seconds for the server's reply.
boost::asio::awaitable<Conversation> converse(Target target, std::string protocols, std::vector<std::string> frames,
                                              std::chrono::steady_clock::duration wait,
                                              std::function<bool(std::string_view)> on_text);

}  // namespace sf::selftest::ws
