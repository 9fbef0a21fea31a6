#pragma once
// The content-security policy the app scheme sends with its HTML pages.
#include <string>
#include <vector>

namespace sf::shell {

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

using ContentSecurityPolicy = std::vector<CspDirective>;

// The header value: "name source source; name source", in the given order.
std::string csp_header(const ContentSecurityPolicy& policy);

}  // namespace sf::shell
