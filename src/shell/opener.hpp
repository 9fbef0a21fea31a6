#pragma once
// Opening addresses in the system's browser, for the page, within an allow-list.
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace sf::shell
