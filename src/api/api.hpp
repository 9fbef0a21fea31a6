#pragma once
// The page's HTTP proxy. The page never reaches the service itself: it hands each request to
// `api_fetch` with the placeholder key as its bearer, and gets the answer back as events on its
// channel; the service's real key never leaves this side.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/in_flight.hpp"
#include "host/credentials.hpp"
#include "util/base64.hpp"
#include "util/result.hpp"

namespace sf::http {
class Client;
}

namespace sf::api {

// What the page sends as its bearer key; the page's service client uses the same text.
inline constexpr std::string_view placeholder_key = "sallowfen-desktop-placeholder-key";

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ApiRequest {
  std::uint64_t id = 0;
  std::string method;
  std::string url;
  Headers headers;
  std::optional<std::string> body;  // standard base64, not yet decoded
};

// The `request` argument as JSON text: {id, method, url, headers: [[name, value]...], body?}.
// Other keys are ignored; the error is the reader's message ("missing field `url`", ...).
Result<ApiRequest, std::string> decode_api_request(std::string_view json);
// The `request` argument as the command bridge has already read it (an object), read once more
// only for its fields: their texts are moved out of it, so a large body is never copied on the way.
// The error is the bridge's "invalid args `request` for command `api_fetch`: ...".
Result<ApiRequest, std::string> take_fetch_request(nlohmann::ordered_json& request);

// One message on the page's channel.
struct HeadEvent {
  std::uint16_t status = 0;
  Headers headers;
};
struct ChunkEvent {
  std::string bytes;  // sent as standard base64
};
struct EndEvent {};
struct ErrorEvent {
  std::string message;
};
using ApiEvent = std::variant<HeadEvent, ChunkEvent, EndEvent, ErrorEvent>;

// Compact JSON with "kind" first: {"kind":"head","status":200,"headers":[...]} and the like.
std::string to_json(const ApiEvent& event);

// Why a request is not sent at all; the page sees "refused: " and the name.
enum class Refusal { OtherHost, BadMethod };
std::string_view name(Refusal r);

// The page's bodies and chunks are standard base64 (util/base64.hpp).
using sf::append_base64;
using sf::decode_base64;
using sf::encode_base64;

// Removes every "authorization" pair, whatever its letter case; the rest keep their order.
void strip_authorization(Headers& headers);

// The client the proxy sends with: it follows no redirect, sets no time limit on a request, and
// never sends the loopback service's traffic through a proxy. Throws std::runtime_error when
// libcurl cannot make its connection pool. It opens at most `max_connections` connections, so that
// requests to a service that does not answer cannot use up the program's descriptors; later
// requests wait for a free connection (and can be aborted while they wait), for at most
// `max_connection_wait`: then the request ends with an error event that says so.
inline constexpr long max_connections = 64;
inline constexpr std::chrono::seconds max_connection_wait{30};
// Of those connections, how many long-running reads (GET, HEAD) may keep theirs: a response counts
// once it has held its connection for `long_stream_after`, whatever it has sent by then (nothing yet,
// its head, some of its body), until it gives it back, and the one past the share is ended with an
// error event, so that the rest stay for the page's other requests. A request still waiting for a
// connection holds none, nor does one whose transfer has ended while its tail waits for the page.
// An action (any other method) is neither counted nor ended: it keeps its connection until it is
// answered.
inline constexpr std::size_t max_long_streams = max_connections - 16;
inline constexpr std::chrono::seconds long_stream_after{2};
std::shared_ptr<http::Client> make_http_client(boost::asio::any_io_executor executor);

// Sends one message; false when the page can no longer receive. When it answers true, `taken`
// (when given) runs once the page has taken the message, or once the message can no longer
// arrive; it may run on any thread.
using Channel = std::function<bool(std::string json, std::function<void()> taken)>;
// Runs `reached` once the page has been handed every message sent to it before (it may not have
// taken them), or once it can no longer receive them; it may run on any thread.
using Reach = std::function<void(std::function<void()> reached)>;

// How many bytes of one request's messages may be on their way to the page. A page that reads
// slower than the service sends holds the request's transfer at this much, rather than the
// program holding everything the service sent.
inline constexpr std::size_t max_in_transit = std::size_t{2} << 20;
// The most of the body one chunk event carries. Small pieces keep what a slow page holds back close
// to the bound, and buffers of one size are used again rather than heaped up in the allocator.
inline constexpr std::size_t max_piece = std::size_t{256} << 10;

// The running service, read when the request's task starts; the error ("sallowfen is not running
// yet") is what the invocation rejects with.
using ConnectionSource = std::function<Result<host::Connection, std::string>()>;

// What the proxy works with.
struct Proxy {
  std::shared_ptr<http::Client> client;
  InFlight& in_flight;
  ConnectionSource connection;
  // The page whose requests these are: they end when it goes (InFlight::abort_owned_by).
  Owner owner = nullptr;
  // The runtime's pool for blocking work, where the memory that streams leave behind is given back.
  boost::asio::any_io_executor blocking;
  // The page's channels, to tell a page that stopped reading a response from one that was not yet
  // handed it; none: no page is ever said to have stopped reading.
  Reach reach = nullptr;
};

// The `api_fetch` command. The request is entered in the in-flight table at once, on the calling
// thread, so an `api_abort` that comes after this call always reaches it. The awaitable (run it
// on the runtime) yields "null" once the request's work has ended, or rejects with the
// connection's error; everything else reaches the page only as events.
boost::asio::awaitable<Result<std::string, std::string>> api_fetch(const Proxy& proxy, ApiRequest request,
                                                                   Channel on_event);
// The same from the invocation's argument object {"request": ...}; an argument that cannot be
// decoded rejects with "invalid args `request` for command `api_fetch`: ..." and sends nothing.
boost::asio::awaitable<Result<std::string, std::string>> api_fetch(const Proxy& proxy, std::string_view args_json,
                                                                   Channel on_event);

// The `api_abort` command: the request's task sends nothing more and its `api_fetch` yields
// "null". An id that is not in flight is no error.
void api_abort(InFlight& in_flight, std::uint64_t id);
// The same from the argument object {"id": unsigned 64-bit integer}; answers "null".
Result<std::string, std::string> api_abort(InFlight& in_flight, std::string_view args_json);

}  // namespace sf::api
