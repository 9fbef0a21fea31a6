/*
 * Computes a URL's origin the way WHATWG URL parsing does, closely enough to compare origins. The
 * input is stripped and the scheme lower-cased. Only schemes with a default port (http, ws, https,
 * wss, ftp) go on to have a host and port taken from the authority; any other scheme returns with
 * just its scheme set and `opaque` left at Origin's default. Hosts are percent-decoded, mapped
 * through ICU's UTS 46 and checked for forbidden characters; a numeric last label sends the host
 * to IPv4 parsing into dotted decimal, and a bracketed host is parsed as IPv6 and written in
 * compressed form.
 */
#include "shell/origin.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <boost/url/ipv6_address.hpp>
#include <cstdio>
#include <optional>
#include <vector>

#include "util/text.hpp"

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
  // "0x10" is read as 16 and "010" as 8, while "0" alone stays decimal zero.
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
    // An 8 or 9 in an octal part fails here, so "09" is invalid.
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
    // Every dot starts a new part, so "a..b" has an empty middle part and a trailing dot gives an
    // empty last part; the result always has at least one part.
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// A domain whose last label is a number is an IPv4 address (or no valid host at all).
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  // A single trailing dot is ignored, so "1.2.3.4." still ends in a number; a host that is only ""
  // has no number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  // An all-digit label counts even when it is too large for ipv4_number, so "a.99999999999" is
  // rejected by parse_ipv4 instead of being kept as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

Result<std::string, std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  // Only a trailing empty part is dropped; an empty middle part fails in ipv4_number.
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
  // The last part fills every byte the earlier parts leave: "127.1" has two parts, 1 < 2^24, and
  // the address is (127 << 24) + 1, which is 127.0.0.1.
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return Err(std::string("invalid IPv4 address"));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool scheme_char(char c) {
  return ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// What a browser does before parsing: leading and trailing C0 controls and spaces go, and so does
// every tab and line break inside.
std::string strip_url_input(std::string_view url) {
  // The comparison is unsigned, so UTF-8 bytes at 0x80 and above are kept.
  const auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!url.empty() && c0_or_space(url.front())) url.remove_prefix(1);
  while (!url.empty() && c0_or_space(url.back())) url.remove_suffix(1);
  std::string out;
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// The eight pieces written in lower-case hexadecimal, the first longest run of two or more zero
// pieces as "::".
std::string serialize_ipv6(const boost::urls::ipv6_address::bytes_type& bytes) {
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = unsigned{bytes[2 * i]} << 8 | bytes[2 * i + 1];
  // best_length starts at 1, so a single zero piece is never compressed, and the strict comparison
  // keeps the first of equally long runs.
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // For 2001:db8:0:0:0:0:0:1, piece 2 adds ":" after "db8:" and the index jumps to 7, giving
      // "[2001:db8::1]"; all zeros give "[::]".
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    char piece[8];
    std::snprintf(piece, sizeof piece, "%x", pieces[i]);
    out += piece;
    if (i != 7) out += ":";
  }
  return out + "]";
}

// UTS 46 processing as browsers do it: nontransitional, with the bidirectional and joiner checks,
// but neither the hyphen rules nor the DNS length limits.
Result<std::string, std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii =
      std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool punycode = false;
  for (const auto label : split_dots(domain))
    punycode = punycode || (label.size() >= 4 && lower_ascii(label.substr(0, 4)) == "xn--");
  // Plain ASCII without xn-- labels only needs lower-casing; ICU is needed to map non-ASCII text
  // and to validate punycode labels.
  if (ascii && !punycode) return lower_ascii(domain);

  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                    UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                &status);
  if (U_FAILURE(status)) return Err(std::string("invalid host"));
  // This leaves four bytes for each input byte plus slack; if ICU needs more, the failing status
  // rejects the host.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info{};
  // ICU reads this size before it fills the structure.
  info.size = static_cast<int16_t>(sizeof info);
  const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                               UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                               UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Any error outside the ignored hyphen and length checks, such as a bidi or joiner violation,
  // rejects the host.
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return Err(std::string("invalid host"));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// A domain may hold none of these (nor a C0 control or DEL).
bool forbidden_in_domain(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b <= 0x20 || b == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

Result<std::string, std::string> parse_host(std::string_view input) {
  // front() is only reached with a non-empty host, because origin_of rejects an empty one first.
  if (input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return Err(std::string("invalid IPv6 address"));
    auto v6 = boost::urls::parse_ipv6_address(input.substr(1, input.size() - 2));
    if (!v6) return Err(std::string("invalid IPv6 address"));
    return serialize_ipv6(v6->to_bytes());
  }
  // Percent-decoding comes before mapping, so "ex%41mple.com" becomes "example.com".
  auto ascii = domain_to_ascii(text::percent_decode(input));
  if (!ascii) return ascii;
  if (ascii->empty() || std::any_of(ascii->begin(), ascii->end(), forbidden_in_domain))
    return Err(std::string("invalid host"));
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace

Result<Origin, std::string> origin_of(std::string_view url) {
  const std::string input = strip_url_input(url);
  std::string_view rest = input;

  // The scheme: an ASCII letter, then letters, digits, "+", "-" and ".", up to a ":".
  const auto colon = rest.find(':');
  // A colon without a valid scheme before it, as in "/a:b" or "1x:", makes the URL count as
  // relative.
  const bool has_scheme = colon != std::string_view::npos && colon > 0 && ascii_alpha(rest[0]) &&
                          std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), scheme_char);
  if (!has_scheme) return Err(std::string("relative URL without a base"));
  Origin o;
  o.scheme = lower_ascii(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);
  const auto port = default_port(o.scheme);
  if (!port) return o;

  // Any number of slashes, either way round, lead to the authority, which runs to the path, the
  // query or the fragment; the host and port follow its last "@".
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  // Userinfo is dropped: "user:pw@host:8080" leaves "host:8080".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  // The port's ":" is the last one outside brackets.
  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  bool in_brackets = false;
  // Brackets stop IPv6 colons from splitting: "[::1]:8080" gives the host "[::1]" and the port
  // "8080".
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      host_text = authority.substr(0, i);
      port_text = authority.substr(i + 1);
      break;
    }
  }
  if (host_text.empty()) return Err(std::string("empty host"));
  auto host = parse_host(host_text);
  if (!host) return Err(std::move(host).error());
  o.host = std::move(*host);

  // The default is set first, so "host:" with an empty port keeps it.
  o.port = *port;
  if (port_text && !port_text->empty()) {
    std::uint32_t n = 0;
    for (char c : *port_text) {
      if (c < '0' || c > '9') return Err(std::string("invalid port number"));
      n = n * 10 + static_cast<std::uint32_t>(c - '0');
      // The check after each digit keeps n from overflowing, and leading zeros are fine: "0080" is
      // 80.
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
