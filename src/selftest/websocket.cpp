#include "selftest/websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace sf::selftest::ws {
namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr auto close_wait = std::chrono::seconds(3);

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

Conversation failure(Conversation::End end, std::string description) { return {end, std::move(description)}; }

// Whether the answer's subprotocol is one of those offered (the offer split at commas, trimmed).
std::optional<std::string> unoffered_protocol(const websocket::response_type& res, std::string_view offered) {
  const auto chosen = res.find(beast::http::field::sec_websocket_protocol);
  if (chosen == res.end()) return "the server chose no subprotocol";
  const std::string_view value = chosen->value();
  while (!offered.empty()) {
    const auto comma = offered.find(',');
    if (trim_blanks(offered.substr(0, comma)) == value) return std::nullopt;
    offered = comma == std::string_view::npos ? std::string_view{} : offered.substr(comma + 1);
  }
  return "the server chose the subprotocol \"" + std::string(value) + "\", which was not offered";
}

std::string handshake_failure(const beast::error_code& ec, const websocket::response_type& res) {
  std::string text = ec.message();
  if (res.result_int() != 0)
    text += " (the server answered " + std::to_string(res.result_int()) + " " + std::string(res.reason()) + ")";
  return text;
}

template <class Stream>
asio::awaitable<Conversation> talk(websocket::stream<Stream>& ws, const Target& target, std::string protocols,
                                   const std::vector<std::string>& frames, std::chrono::steady_clock::duration wait,
                                   const std::function<bool(std::string_view)>& on_text) {
  ws.set_option(websocket::stream_base::decorator(
      [protocols](websocket::request_type& req) { req.set("sec-websocket-protocol", protocols); }));
  websocket::response_type res;
  if (auto [ec] = co_await ws.async_handshake(res, target.host_header, target.resource, use_tuple); ec)
    co_return failure(Conversation::End::connect_failed, handshake_failure(ec, res));
  if (auto why = unoffered_protocol(res, protocols)) co_return failure(Conversation::End::connect_failed, *why);

  ws.text(true);
  for (const std::string& frame : frames) {
    if (auto [ec, n] = co_await ws.async_write(asio::buffer(frame), use_tuple); ec)
      co_return failure(Conversation::End::send_failed, ec.message());
  }

  // One deadline for every read; reaching it breaks the connection.
  beast::get_lowest_layer(ws).expires_after(wait);
  for (;;) {
    beast::flat_buffer buffer;
    if (auto [ec, n] = co_await ws.async_read(buffer, use_tuple); ec) co_return Conversation{};
    if (!ws.got_text()) continue;
    if (on_text(beast::buffers_to_string(buffer.data()))) {
      // The outcome is known; the close waits for the server's reply only briefly.
      beast::get_lowest_layer(ws).expires_after(close_wait);
      const websocket::close_reason no_reason;
      co_await ws.async_close(no_reason, use_tuple);
      co_return Conversation{Conversation::End::answered, {}};
    }
  }
}

// Runs on a strand of its own: the stream's deadline timer and its reads must never run at once.
asio::awaitable<Conversation> converse_here(Target target, std::string protocols, std::vector<std::string> frames,
                                            std::chrono::steady_clock::duration wait,
                                            std::function<bool(std::string_view)> on_text) {
  if (target.scheme != "ws" && target.scheme != "wss")
    co_return failure(Conversation::End::connect_failed, "the scheme \"" + target.scheme + "\" is not ws or wss");
  auto executor = co_await asio::this_coro::executor;

  tcp::resolver resolver(executor);
  auto [rec, endpoints] = co_await resolver.async_resolve(target.host, target.port, use_tuple);
  if (rec) co_return failure(Conversation::End::connect_failed, rec.message());

  if (target.scheme == "ws") {
    websocket::stream<beast::tcp_stream> ws(executor);
    if (auto [ec, ep] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, use_tuple); ec)
      co_return failure(Conversation::End::connect_failed, ec.message());
    co_return co_await talk(ws, target, std::move(protocols), frames, wait, on_text);
  }

  ssl::context context(ssl::context::tls_client);
  context.set_default_verify_paths();
  context.set_verify_mode(ssl::verify_peer);
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(executor, context);
  boost::system::error_code address_ec;
  asio::ip::make_address(target.host, address_ec);
  // Server name indication carries names only, never addresses.
  if (address_ec && SSL_ctrl(ws.next_layer().native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                             target.host.data()) != 1)
    co_return failure(Conversation::End::connect_failed, "the host name cannot be sent in the TLS handshake");
  ws.next_layer().set_verify_callback(ssl::host_name_verification(target.host));
  if (auto [ec, ep] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, use_tuple); ec)
    co_return failure(Conversation::End::connect_failed, ec.message());
  if (auto [ec] = co_await ws.next_layer().async_handshake(ssl::stream_base::client, use_tuple); ec)
    co_return failure(Conversation::End::connect_failed, ec.message());
  co_return co_await talk(ws, target, std::move(protocols), frames, wait, on_text);
}

}  // namespace

Result<Target, std::string> parse_target(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return Err("\"" + std::string(url) + "\" is no absolute URL (" + parsed.error().message() + ")");
  const boost::urls::url_view& u = *parsed;
  if (!u.has_authority() || u.encoded_host().empty())
    return Err("\"" + std::string(url) + "\" names no host");
  Target target;
  target.scheme = lower_ascii(u.scheme());
  target.host = u.host_address();
  target.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : target.scheme == "wss" ? "443" : "80";
  target.host_header = u.encoded_host_and_port();
  target.resource = u.encoded_target();
  if (target.resource.empty() || target.resource.front() != '/') target.resource.insert(0, "/");
  return target;
}

asio::awaitable<Conversation> converse(Target target, std::string protocols, std::vector<std::string> frames,
                                       std::chrono::steady_clock::duration wait,
                                       std::function<bool(std::string_view)> on_text) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(
      strand, converse_here(std::move(target), std::move(protocols), std::move(frames), wait, std::move(on_text)),
      asio::use_awaitable);
}

}  // namespace sf::selftest::ws
