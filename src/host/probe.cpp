/*
 * Checks that the service answers by sending one authorized GET and judging only the response
 * status; the body is never read.
 */
#include "host/probe.hpp"

#include <boost/asio/this_coro.hpp>
#include <chrono>

#include "platform/http.hpp"

namespace asio = boost::asio;

namespace sf::host {

std::string_view trim_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

asio::awaitable<bool> probe_service(const Connection& connection) {
  const std::string authorization = "Bearer " + connection.key;
  // A key that cannot be sent as a header value fails the probe before any client is made.
  if (!http::valid_header_value(authorization)) co_return false;
  http::Client client(co_await asio::this_coro::executor,
                      http::Options{.follow_redirects = true,
                                    .timeout = std::chrono::seconds(5),
                                    .proxy = http::Proxy::environment_except_loopback});
  http::Request request{.method = "GET",
                        .url = std::string(trim_trailing_slashes(connection.url)) + "/v1/project",
                        .headers = {{"authorization", authorization}},
                        .body = {}};
  http::Transfer transfer = http::send(client, std::move(request));
  auto head = co_await transfer.head();
  co_return head && head->status >= 200 && head->status <= 299;
}

}  // namespace sf::host
