#pragma once
// The preview check: a small web server inside the sandbox, its port exposed, and its page fetched
// through the exposed URL.
#include <boost/asio/awaitable.hpp>
#include <string>

#include "selftest/requests.hpp"
#include "util/result.hpp"

namespace sf::selftest {

// "desktop-self-test-PID": the sandbox's name and the server start's idempotency key.
std::string run_name();

// Yields the preview URL once the page was served through it, or the failure text.
boost::asio::awaitable<Result<std::string, std::string>> check_preview(const SandboxAccess& sandbox);

}  // namespace sf::selftest
