#pragma once
// Opening addresses with the system's handler: for the page, within an allow-list; for the
// program itself (an agent tool's install link), any address it built.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace sf::shell {

// An HTTPS address on `host` whose path matches `path` ("/*": any path; "*" matches any run of
// characters).
struct UrlPattern {
  std::string host;
  std::string path;
};

bool url_allowed(std::string_view url, const std::vector<UrlPattern>& allowed);

// "*" matches any run of characters, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

// The opener and all it launches (the user's browser, an editor asked to install something) are
// the user's, not part of this program's run: they outlive it, and carry nothing in their
// environment that marks them as started by the program (see scripts/run.sh).

// Hands the address to the system's URL opener (xdg-open) and waits for the opener to end, not for
// what it starts; the error says how the opener failed (its exit status).
boost::asio::awaitable<Result<Unit, std::string>> open_with_system(std::string url);

// Hands the address to the opener without waiting for its answer; the error is why it could not
// be started.
Result<Unit, std::string> start_opener(std::string url);

}  // namespace sf::shell
