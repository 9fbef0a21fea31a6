#pragma once
// Whether the service answers, asked with its key.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "host/credentials.hpp"

namespace sf::host {

// The base URL without any trailing "/".
std::string_view trim_trailing_slashes(std::string_view url);

// GET {base}/v1/project with the key, through a fresh client (no connection carried over) with a
// 5-second limit, redirects followed and no proxy for loopback; true for any 2xx answer, false for
// everything else. Never an error.
boost::asio::awaitable<bool> probe_service(const Connection& connection);

}  // namespace sf::host
