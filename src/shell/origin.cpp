#include "shell/origin.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <optional>
#include <vector>

namespace sf::shell {
namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// One part of a WHATWG IPv4 address: decimal, "0x" hexadecimal or "0"-led octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t n = 0;  // "0x" alone is zero
  for (char c : part) {
    unsigned d = 0;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (radix == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (radix == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    if (d >= radix) return std::nullopt;
    n = n * radix + d;
    if (n > 0xFFFFFFFFull) return std::nullopt;  // too large for any part; also stops overflow
  }
  return n;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// A domain whose last label is a number is an IPv4 address (or no valid host at all).
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

Result<std::string, std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Err(std::string("invalid IPv4 address"));
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return Err(std::string("invalid IPv4 address"));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Err(std::string("invalid IPv4 address"));
  }
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return Err(std::string("invalid IPv4 address"));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

}  // namespace

Result<Origin, std::string> origin_of(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) {
    if (boost::urls::parse_relative_ref(url)) return Err(std::string("relative URL without a base"));
    return Err(parsed.error().message());
  }
  const boost::urls::url_view u = *parsed;
  Origin o;
  o.scheme = lower_ascii(u.scheme());
  const auto port = default_port(o.scheme);
  if (!port) return o;

  switch (u.host_type()) {
    case boost::urls::host_type::ipv6: o.host = "[" + u.host_ipv6_address().to_string() + "]"; break;
    case boost::urls::host_type::ipv4: o.host = u.host_ipv4_address().to_string(); break;
    case boost::urls::host_type::name: {
      o.host = lower_ascii(u.host());
      if (o.host.empty()) return Err(std::string("empty host"));
      if (ends_in_number(o.host)) {
        auto v4 = parse_ipv4(o.host);
        if (!v4) return Err(std::move(v4).error());
        o.host = std::move(*v4);
      }
      break;
    }
    default: return Err(std::string(u.host_type() == boost::urls::host_type::none ? "empty host" : "invalid host"));
  }

  o.port = *port;
  if (u.has_port() && !u.port().empty()) {
    const auto text = u.port();
    std::uint32_t n = 0;
    for (char c : text) {
      n = n * 10 + static_cast<std::uint32_t>(c - '0');
      if (n > 65535) return Err(std::string("invalid port number"));
    }
    o.port = static_cast<std::uint16_t>(n);
  }
  o.opaque = false;
  return o;
}

bool same_origin(const Origin& a, const Origin& b) {
  return !a.opaque && !b.opaque && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace sf::shell
