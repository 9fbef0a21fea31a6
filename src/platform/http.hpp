#pragma once
// HTTP over libcurl's multi interface, driven by the runtime. One Client is one connection pool;
// a Transfer is one request whose response head and body chunks are awaited in order.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace sf::http {

enum class Proxy {
  // The standard proxy variables, as downloads use them.
  environment,
  // Never a proxy for 127.0.0.1, localhost or ::1 (the service is on loopback).
  environment_except_loopback,
};

struct Options {
  bool follow_redirects = false;  // at most 10 when on; authorization never goes to another host
  std::optional<std::chrono::milliseconds> timeout;  // for the whole request; none by default
  Proxy proxy = Proxy::environment;
  // At most this many connections at once (0: no limit); further requests wait for a free one.
  long max_connections = 0;
  // How long a request may wait for its connection, whether a free one or a new one being made:
  // then it fails with Error::Kind::no_connection. None: as long as it takes.
  std::optional<std::chrono::milliseconds> connection_wait = std::nullopt;
  // The body a transfer takes in for a reader that has not asked for it yet before it pauses the
  // connection (a reader that falls behind holds the sender back at about this much).
  std::size_t read_ahead = std::size_t{4} << 20;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
};

struct Head {
  int status = 0;
  Headers headers;  // of the final response, in the order received, values without surrounding blanks
  std::optional<std::uint64_t> content_length;  // the exact size of the body that will be delivered
};

struct Error {
  enum class Kind {
    builder,   // a request the client cannot build: bad URL, header name or value
    request,   // no connection, or it broke before the answer
    body,      // the response body broke off
    decode,    // the response body failed to decode
    no_connection,  // none came within Options::connection_wait
  };
  Kind kind = Kind::request;
  std::string url;     // the request's URL when the error is tied to it
  std::string detail;  // the transport's own words, for diagnostics

  // "error sending request for url (http://...)" and the like.
  std::string text() const;
};

class Client {
 public:
  // Throws std::runtime_error when libcurl cannot make the connection pool.
  Client(boost::asio::any_io_executor executor, Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  struct Impl;
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

class Transfer {
 public:
  Transfer() = default;
  Transfer(Transfer&&) noexcept = default;
  Transfer& operator=(Transfer&&) noexcept;
  ~Transfer();  // an unfinished request is cancelled

  // Waits until the request has a connection of its own (not while it waits for one); false when
  // it ended without one.
  boost::asio::awaitable<bool> connection();
  // The final response's head; an error when no response arrived.
  boost::asio::awaitable<Result<Head, Error>> head();
  // The next piece of the body (what has been received so far, at least one byte and at most
  // `most`), nothing at its end, or the error that cut it off.
  boost::asio::awaitable<Result<std::optional<std::string>, Error>> next(
      std::size_t most = std::numeric_limits<std::size_t>::max());
  // Whether the request still holds its connection: it has one and has not ended (an ended one
  // has given it back, whatever of its body is still to be read).
  boost::asio::awaitable<bool> holds_connection();
  // Waits until the request no longer holds a connection: it ended, whichever way.
  boost::asio::awaitable<void> released();
  // Stops the request only while it still holds its connection, and drops what it received and
  // was not read; false when it had already ended, and then its body is all there to be read.
  // Later calls answer an error.
  boost::asio::awaitable<bool> cut();
  // Stops the request; later calls answer an error.
  void cancel();

  struct State;
  explicit Transfer(std::shared_ptr<State> s) : state_(std::move(s)) {}

 private:
  std::shared_ptr<State> state_;
};

// Starts the request at once; the head and body are awaited on the Transfer.
Transfer send(Client& client, Request request);

// True when the text can be sent as a header value: no control byte but tab, and no DEL.
bool valid_header_value(std::string_view v);

// The HTTP library's one-time set-up for the process (its TLS library's, some milliseconds), which
// the first client made would otherwise do: done ahead on another thread, making a client is quick.
void prepare();

}  // namespace sf::http
