#pragma once
// The self-test's HTTP requests: the service's API with its key, and a sandbox's own endpoint
// below "/_sallowfen" with the sandbox's token.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.hpp"
#include "util/result.hpp"

namespace sf::selftest {

// 120 seconds per request (to the end of its body), redirects followed, and no proxy for loopback.
std::shared_ptr<http::Client> self_test_client(boost::asio::any_io_executor executor);

struct ServiceApi {
  std::string url;  // without trailing "/"
  std::string key;
  std::shared_ptr<http::Client> client;
};

struct SandboxAccess {
  std::shared_ptr<http::Client> client;
  std::string url;            // the sandbox's own base URL, without trailing "/"
  std::string authorization;  // "Bearer " and the sandbox's token
};

// An outside value (an id) as one path segment: every byte but ALPHA, DIGIT, "-", ".", "_" and "~"
// percent-encoded, and "." or ".." fully encoded so that they cannot act as dot segments.
std::string path_segment(std::string_view value);

// Sends METHOD url+path with the key and an optional compact JSON body. Yields null for an empty
// body, the parsed body when it is one JSON value, else the body as a JSON string. Errors:
// "METHOD PATH: CLIENT ERROR" when nothing was answered, "METHOD PATH: STATUS BODY" outside 2xx.
boost::asio::awaitable<Result<nlohmann::ordered_json, std::string>> service_call(
    const ServiceApi& api, std::string_view method, std::string_view path,
    std::optional<nlohmann::ordered_json> body = std::nullopt);

// METHOD {url}/_sallowfen{path} with the sandbox's authorization, ready to send.
http::Request sandbox_request(const SandboxAccess& access, std::string_view method, std::string_view path);

// An answer whose body has been read to its end (or until it broke off).
struct Answer {
  int status = 0;
  std::string url;
  std::string body;                     // what arrived, as bytes
  std::optional<http::Error> body_error;  // set when the body broke off
};

// Sends the request and reads the whole answer; an error only when no answer arrived.
boost::asio::awaitable<Result<Answer, http::Error>> fetch(http::Client& client, http::Request request);

// The body as text (lenient UTF-8), or the empty text when it could not be read.
std::string body_text(const Answer& answer);

// The body as one JSON value, or the client's error text when it broke off or is no JSON.
Result<nlohmann::ordered_json, std::string> body_json(const Answer& answer);

// "server process PROCESS; its output OUTPUT" from the sandbox's process record and the first 3000
// characters of its output so far; failures become their error texts. Never fails.
boost::asio::awaitable<std::string> server_process_report(const SandboxAccess& access, std::string_view process_id);

}  // namespace sf::selftest
