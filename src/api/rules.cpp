#include "api/rules.hpp"

#include <algorithm>
#include <array>

#include "util/text.hpp"

namespace sf::api {
namespace {

constexpr std::array<std::string_view, 6> allowed_methods = {"GET", "PUT", "POST", "HEAD", "PATCH", "DELETE"};

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Whether the part of the URL after the base reaches the service's API as it is sent. Dot
// segments are resolved on the way (the client removes "." and "..", the service also their
// percent-encoded forms) and can lead out of /v1/, so a path holding one in any spelling counts
// as outside.
bool reaches_api(std::string_view rest) {
  if (!rest.starts_with("/v1/")) return false;
  const std::string path = text::percent_decode(rest.substr(0, rest.find_first_of("?#")));
  std::string_view p = path;
  while (!p.empty()) {
    const auto slash = p.find('/');
    const std::string_view segment = p.substr(0, slash);
    if (segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return true;
}

bool is_authorization(std::string_view name) { return text::iequals_ascii(name, "authorization"); }

// Headers that frame the message or steer the connection. The body's length and the connection
// are ours: a page that could set them could make one request carry the head of another, which
// the service would then answer with whatever comes next on a pooled connection (another
// request's key included).
bool is_framing(std::string_view name) {
  static constexpr std::array<std::string_view, 9> names = {
      "content-length", "transfer-encoding", "connection", "keep-alive", "te", "trailer", "upgrade", "expect", "host"};
  constexpr std::string_view proxy_prefix = "proxy-";
  if (name.size() >= proxy_prefix.size() && text::iequals_ascii(name.substr(0, proxy_prefix.size()), proxy_prefix))
    return true;
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return text::iequals_ascii(name, n); });
}

}  // namespace

std::string_view name(Refusal r) {
  switch (r) {
    case Refusal::OtherHost:
      return "OtherHost";
    case Refusal::BadMethod:
      return "BadMethod";
  }
  return {};
}

void strip_authorization(Headers& headers) {
  std::erase_if(headers, [](const auto& h) { return is_authorization(h.first); });
}

bool valid_header_name(std::string_view name) {
  static constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           marks.find(c) != std::string_view::npos;
  });
}

Result<http::Request, std::string> prepare_request(ApiRequest request, const host::Connection& conn) {
  const auto refused = [](Refusal r) { return Err{"refused: " + std::string(name(r))}; };

  std::string method = upper_ascii(std::move(request.method));
  std::string_view base = conn.url;
  while (base.ends_with('/')) base.remove_suffix(1);

  // Compared as text, so that no URL parser's leniency can widen what counts as the service.
  const std::string_view url = request.url;
  if (!url.starts_with(base) || (url.size() > base.size() && url[base.size()] != '/'))
    return refused(Refusal::OtherHost);
  if (std::find(allowed_methods.begin(), allowed_methods.end(), method) == allowed_methods.end())
    return refused(Refusal::BadMethod);

  std::optional<std::string> body;
  if (request.body) {
    auto decoded = decode_base64(*request.body);
    if (!decoded) return Err{"body: " + decoded.error()};
    body = std::move(decoded).value();
  }

  // The HTTP client reads the URL only up to a NUL, and the key rule below must judge the very
  // text that is sent: a URL that no client can send unchanged is refused as unusable.
  if (text::has_control_character(url)) return Err{"builder error"};

  Headers& headers = request.headers;
  std::erase_if(headers, [](const auto& h) { return is_framing(h.first); });

  const std::string placeholder = "Bearer " + std::string(placeholder_key);
  const bool to_api = reaches_api(url.substr(base.size()));
  for (auto& [header, value] : headers) {
    if (!is_authorization(header) || value != placeholder) continue;
    if (!to_api) {
      strip_authorization(headers);
      break;
    }
    value = "Bearer " + conn.key;
  }

  return http::Request{std::move(method), std::move(request.url), std::move(headers), std::move(body)};
}

}  // namespace sf::api
