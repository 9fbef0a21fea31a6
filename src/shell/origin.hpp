#pragma once
// Origins of URLs as the WHATWG URL Standard defines them, for deciding whether an address is
// the service's own.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace sf::shell {

struct Origin {
  // Set for every scheme but the special ones with a network host (http, https, ws, wss, ftp);
  // an opaque origin equals nothing, itself included.
  bool opaque = true;
  std::string scheme;  // lower-cased
  std::string host;    // a lower-cased domain, a dotted IPv4 address, or a bracketed IPv6 address
  std::uint16_t port = 0;
};

// The origin of an absolute URL as a browser's URL parser gives it: what follows the host and port
// (a path with spaces or "%zz", non-ASCII text) does not matter, and an international or
// percent-encoded host is compared in its ASCII form. The error is the parser's message.
Result<Origin, std::string> origin_of(std::string_view url);

bool same_origin(const Origin& a, const Origin& b);

}  // namespace sf::shell
