/*
 * Builds the header value by giving each directive's name followed by its sources, with "; "
 * between directives; an empty policy gives an empty string.
 */
#include "shell/csp.hpp"

namespace sf::shell {

std::string csp_header(const ContentSecurityPolicy& policy) {
  std::string out;
  for (const auto& d : policy) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

}  // namespace sf::shell
