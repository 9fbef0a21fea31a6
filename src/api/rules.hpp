#pragma once
// What api_fetch checks and rewrites before anything is sent.
#include <string>
#include <string_view>

#include "api/api.hpp"
#include "host/credentials.hpp"
#include "platform/http.hpp"

namespace sf::api {

// The request as it will be sent: method upper-cased, the page's framing headers ("host",
// "content-length", "connection", "proxy-*" and the like) dropped, the
// placeholder key replaced or every authorization removed, the body decoded. The error is the
// message of the one event the page gets instead: "refused: OtherHost", "refused: BadMethod",
// "body: " and the decoder's description, or "builder error" for a URL holding a control character.
Result<http::Request, std::string> prepare_request(ApiRequest request, const host::Connection& conn);

// Whether the name is an HTTP token (what the header-name grammar allows).
bool valid_header_name(std::string_view name);

}  // namespace sf::api
