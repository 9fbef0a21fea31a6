/*
 * Builds and sends the self-test's HTTP requests. fetch is the base: it awaits the answer's head,
 * then appends every body piece to an Answer, keeping a broken-off body as body_error instead of
 * failing. body_text and body_json read that Answer. service_call adds the service key, a JSON
 * body and the 2xx check. sandbox_request points a request below the sandbox's "/_sallowfen"
 * prefix with its token. server_process_report joins two sandbox GETs into diagnostic text, and
 * path_segment encodes every outside id before it enters a path.
 */
#include "selftest/requests.hpp"

#include <chrono>

#include "host/errors.hpp"
#include "util/text.hpp"

namespace asio = boost::asio;

namespace sf::selftest {
namespace {

// Character cap for the process output quoted by server_process_report.
constexpr std::size_t output_shown = 3000;

// The unreserved characters of RFC 3986, which never need encoding in a path.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string percent(unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // High nibble then low, in upper case: '/' (0x2F) becomes "%2F".
  return {'%', hex[c >> 4], hex[c & 0xF]};
}

// The body as text whatever the status (empty when it broke off), or the client's error text when
// nothing was answered.
asio::awaitable<Result<std::string, std::string>> get_text(const SandboxAccess& access, std::string path) {
  // Any status yields the body text; only a missing answer is an error.
  auto answer = co_await fetch(*access.client, sandbox_request(access, "GET", path));
  if (!answer) co_return Err(answer.error().text());
  co_return body_text(*answer);
}

}  // namespace

std::shared_ptr<http::Client> self_test_client(asio::any_io_executor executor) {
  return std::make_shared<http::Client>(std::move(executor),
                                        http::Options{.follow_redirects = true,
                                                      .timeout = std::chrono::seconds(120),
                                                      .proxy = http::Proxy::environment_except_loopback});
}

std::string path_segment(std::string_view value) {
  std::string out;
  // Dots are encoded only when the whole value is "." or "..": "a.b" keeps its dot, while ".."
  // becomes "%2E%2E".
  const bool dots_only = value == "." || value == "..";
  for (unsigned char c : value) {
    if (unreserved(c) && !(dots_only && c == '.'))
      out += static_cast<char>(c);
    else
      out += percent(c);
  }
  return out;
}

asio::awaitable<Result<Answer, http::Error>> fetch(http::Client& client, http::Request request) {
  // Copied before the request is moved into send, so the Answer can still name its URL.
  std::string url = request.url;
  http::Transfer transfer = http::send(client, std::move(request));
  auto head = co_await transfer.head();
  // A failure before the status arrived is the only error fetch returns.
  if (!head) co_return Err(std::move(head).error());
  Answer answer{head->status, std::move(url), {}, {}};
  for (;;) {
    auto piece = co_await transfer.next();
    // A broken body ends the reading but keeps the status and the bytes so far.
    if (!piece) {
      answer.body_error = std::move(piece).error();
      break;
    }
    // A piece with no value marks the body's end.
    if (!*piece) break;
    answer.body += **piece;
  }
  co_return answer;
}

std::string body_text(const Answer& answer) {
  // A body that broke off yields empty text even when some bytes arrived.
  return answer.body_error ? std::string() : text::decode_utf8_lenient(answer.body);
}

Result<nlohmann::ordered_json, std::string> body_json(const Answer& answer) {
  if (answer.body_error) return Err(answer.body_error->text());
  // With exceptions off, invalid JSON gives a discarded value instead of throwing.
  auto value = nlohmann::ordered_json::parse(answer.body, nullptr, false);
  // Built as a decode error so its text reads like the client's other errors.
  if (value.is_discarded()) return Err(http::Error{http::Error::Kind::decode, answer.url, "not JSON"}.text());
  return value;
}

asio::awaitable<Result<nlohmann::ordered_json, std::string>> service_call(const ServiceApi& api,
                                                                          std::string_view method,
                                                                          std::string_view path,
                                                                          std::optional<nlohmann::ordered_json> body) {
  http::Request request{.method = std::string(method),
                        .url = api.url + std::string(path),
                        .headers = {{"authorization", "Bearer " + api.key}},
                        .body = std::nullopt};
  if (body) {
    request.headers.emplace_back("content-type", "application/json");
    request.body = body->dump();
  }
  // Prefixed to every error, e.g. "GET /v1/sandboxes/ID: ".
  const std::string context = std::string(method) + " " + std::string(path) + ": ";
  auto answer = co_await fetch(*api.client, std::move(request));
  if (!answer) co_return Err(context + answer.error().text());

  const std::string text = body_text(*answer);
  if (answer->status < 200 || answer->status > 299)
    co_return Err(context + host::status_with_reason(answer->status) + " " + text);
  // Also reached when a 2xx body broke off, since body_text is then empty.
  if (text.empty()) co_return nlohmann::ordered_json(nullptr);
  auto value = nlohmann::ordered_json::parse(text, nullptr, false);
  // Text that is not JSON comes back as a JSON string instead of an error.
  if (value.is_discarded()) co_return nlohmann::ordered_json(text);
  co_return value;
}

http::Request sandbox_request(const SandboxAccess& access, std::string_view method, std::string_view path) {
  return http::Request{.method = std::string(method),
                       .url = access.url + "/_sallowfen" + std::string(path),
                       .headers = {{"authorization", access.authorization}},
                       .body = std::nullopt};
}

asio::awaitable<std::string> server_process_report(const SandboxAccess& access, std::string_view process_id) {
  // The id is encoded, as in every path built from outside values.
  const std::string base = "/processes/" + path_segment(process_id);
  auto process = co_await get_text(access, base);
  // What the process printed so far: without "follow=false" the output would be followed until the
  // process ends, which a server that never listened may never do.
  auto output = co_await get_text(access, base + "/output?follow=false");
  // Each half falls back to its own error text, so the report always names both parts and never
  // fails.
  co_return "server process " + (process ? *process : process.error()) + "; its output " +
      (output ? std::string(text::first_scalars(*output, output_shown)) : output.error());
}

}  // namespace sf::selftest
