/*
 * Speaks the client side of one WebSocket conversation over TCP or TLS. converse spawns
 * converse_here on a fresh strand; converse_here resolves the host, connects (adding TLS with
 * host-name checks for wss) and hands the stream to talk. talk sends the opening handshake, checks
 * the server's answer through parse_answer and refused, writes each given frame as a masked text
 * message, then reads through Connection::receive until on_text accepts a message, the server
 * closes, or the Deadline closes the socket. Bytes read ahead of the current frame stay in
 * Connection's buffer, so bytes that arrive with the handshake's answer feed the first frame.
 */
#include "selftest/websocket.hpp"

// The client is our own rather than Boost.Beast's stream: Beast, instantiated over TCP and over
// TLS, was more than half of the program's machine code, all of it for this one check. What the
// check needs is small: the opening handshake, unfragmented text messages out, messages in, ping
// answers and the closing handshake, without extensions.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <cstdint>
#include <optional>

#include "util/base64.hpp"

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace sf::selftest::ws {
namespace {

// Every awaited operation yields its error code in a tuple instead of throwing, so each failure
// becomes a Conversation or an empty optional rather than an exception.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// How long the closing handshake after an accepted message may take before the deadline closes the
// socket.
constexpr auto close_wait = std::chrono::seconds(3);
// Bounds on what the server may send: the handshake's answer and one message.
constexpr std::size_t answer_limit = 64 * 1024;
// receive gives up on a message once its joined fragments would exceed this many bytes.
constexpr std::size_t message_limit = 16 * 1024 * 1024;
// The fixed value appended to the client's key before hashing; the server proves it read the
// handshake by answering with the base64 SHA-1 of key plus this value.
constexpr std::string_view accept_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The values carried in the low four bits of a frame's first byte; those with bit 0x8 set are
// control frames.
enum Opcode : std::uint8_t { continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xA };

// Only A–Z change; every other byte, non-ASCII included, passes through, so header names compare
// without locale rules.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Only spaces and tabs are trimmed, the blanks allowed around header values; CR and LF stay.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether the comma-separated list holds `token`, compared without regard to case.
bool list_has(std::string_view list, std::string_view token) {
  // `token` must already be lower case, since only the list's items are lowered. Example:
  // "keep-alive, Upgrade" yields the items "keep-alive" and "upgrade", and the second matches
  // "upgrade".
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (lower_ascii(trim_blanks(list.substr(0, comma))) == token) return true;
    // After the last item, find gives npos and the list becomes empty, which ends the loop.
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return false;
}

Conversation failure(Conversation::End end, std::string description) { return {end, std::move(description)}; }

// A failure of the generator throws, so no handshake key or mask is ever built from unfilled zero
// bytes.
std::string random_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("no random bytes for the WebSocket key");
  return bytes;
}

// Hashes the key text with accept_guid appended, then base64-encodes the digest's `size` bytes (20
// for SHA-1); refused compares the result with the server's sec-websocket-accept field.
std::string expected_accept(std::string_view key) {
  const std::string text = std::string(key) + std::string(accept_guid);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha1(), nullptr);
  return encode_base64(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

// The server's answer to the opening handshake: its status and its header fields, names in lower case.
struct Answer {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> fields;

  // Gives the first field of that name. The name must be in lower case, because parse_answer
  // stores names lowered; a repeated field is found only in its first occurrence.
  std::optional<std::string_view> field(std::string_view name) const {
    for (const auto& [n, v] : fields)
      if (n == name) return v;
    return std::nullopt;
  }
};

// `head` ends with the blank line that read_until stopped at. Example: "HTTP/1.1 101 Switching
// Protocols" gives status 101 and reason "Switching Protocols". Each following line up to the
// first empty one must hold a colon; a single line without one rejects the whole answer.
std::optional<Answer> parse_answer(std::string_view head) {
  Answer answer;
  auto line_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, line_end);
  // The size check makes sure the three status digits at offsets 9 to 11 are all present before
  // they are read.
  if (!status_line.starts_with("HTTP/1.1 ") || status_line.size() < 12) return std::nullopt;
  for (char c : status_line.substr(9, 3)) {
    if (c < '0' || c > '9') return std::nullopt;
    answer.status = answer.status * 10 + (c - '0');
  }
  answer.reason = std::string(trim_blanks(status_line.substr(12)));
  // Each turn drops the line just read together with its CRLF; the empty line before the final
  // CRLF ends the loop.
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 2);
    line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    answer.fields.emplace_back(lower_ascii(trim_blanks(line.substr(0, colon))),
                               std::string(trim_blanks(line.substr(colon + 1))));
  }
  return answer;
}

// Why the answer does not open the connection asked for, if it does not.
std::optional<std::string> refused(const Answer& answer, std::string_view key, std::string_view offered) {
  // The checks run in a fixed order: status, upgrade tokens, accept value, extensions,
  // subprotocol. The first one that fails gives the text.
  if (answer.status != 101)
    return "the handshake was declined (the server answered " + std::to_string(answer.status) + " " + answer.reason +
           ")";
  if (!list_has(answer.field("upgrade").value_or(""), "websocket") ||
      !list_has(answer.field("connection").value_or(""), "upgrade"))
    return std::string("the server's answer upgrades to no WebSocket");
  if (answer.field("sec-websocket-accept").value_or("") != expected_accept(key))
    return std::string("the server's answer does not accept the handshake's key");
  if (answer.field("sec-websocket-extensions"))
    return std::string("the server chose an extension, none was offered");
  const auto chosen = answer.field("sec-websocket-protocol");
  if (!chosen) return "the server chose no subprotocol";
  // Unlike list_has, the subprotocol match is exact and case-sensitive once blanks are trimmed.
  while (!offered.empty()) {
    const auto comma = offered.find(',');
    if (trim_blanks(offered.substr(0, comma)) == *chosen) return std::nullopt;
    offered = comma == std::string_view::npos ? std::string_view{} : offered.substr(comma + 1);
  }
  return "the server chose the subprotocol \"" + std::string(*chosen) + "\", which was not offered";
}

// A client's frame: final, masked, with the payload's length in the shortest form.
std::string client_frame(Opcode opcode, std::string_view payload) {
  // The first byte is the FIN bit 0x80 plus the opcode. The second is the mask bit 0x80 plus a
  // length of 0 to 125, or 126 followed by a 16-bit big-endian length, or 127 followed by a 64-bit
  // one. Example: a 300-byte payload starts 0x81, 0xFE, 0x01, 0x2C.
  std::string frame;
  frame.push_back(static_cast<char>(0x80 | opcode));
  const std::uint64_t n = payload.size();
  if (n < 126) {
    frame.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    frame.push_back(static_cast<char>(0x80 | 126));
    for (int shift = 8; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((n >> shift) & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  // Each frame gets a fresh 4-byte mask; payload byte i is XORed with mask byte i mod 4.
  const std::string mask = random_bytes(4);
  frame += mask;
  for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return frame;
}

struct Message {
  Opcode opcode = text;
  std::string payload;
};

// One connection: the stream and what has been read from it but not yet used.
template <class Stream>
struct Connection {
  Stream& stream;
  tcp::socket& socket;
  // Bytes read but not yet consumed, including any that arrived together with the handshake's
  // answer.
  std::string buffer;

  // Reads only the shortfall up to n buffered bytes. An error counts only if the buffer still
  // falls short, so a read that delivered enough before failing is a success.
  asio::awaitable<boost::system::error_code> fill(std::size_t n) {
    if (buffer.size() >= n) co_return boost::system::error_code{};
    auto [ec, read] =
        co_await asio::async_read(stream, asio::dynamic_buffer(buffer), asio::transfer_at_least(n - buffer.size()),
                                  use_tuple);
    co_return buffer.size() >= n ? boost::system::error_code{} : ec;
  }

  // Removes and returns the first n bytes; callers call fill(n) first so the bytes are present.
  std::string take(std::size_t n) {
    std::string out = buffer.substr(0, n);
    buffer.erase(0, n);
    return out;
  }

  asio::awaitable<boost::system::error_code> send(Opcode opcode, std::string_view payload) {
    const std::string frame = client_frame(opcode, payload);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(frame), use_tuple);
    co_return ec;
  }

  // The next message, its fragments joined; pings are answered on the way. None when the
  // connection broke or the server broke the protocol.
  asio::awaitable<std::optional<Message>> receive() {
    // Holds the data message being assembled across continuation frames; control frames between
    // its fragments leave it untouched.
    std::optional<Message> message;
    for (;;) {
      if (co_await fill(2)) co_return std::nullopt;
      const auto b0 = static_cast<std::uint8_t>(buffer[0]);
      const auto b1 = static_cast<std::uint8_t>(buffer[1]);
      const bool fin = (b0 & 0x80) != 0;
      const auto opcode = static_cast<Opcode>(b0 & 0x0F);
      // No extension was agreed, and a server never masks.
      if ((b0 & 0x70) != 0 || (b1 & 0x80) != 0) co_return std::nullopt;
      std::size_t header = 2;
      std::uint64_t length = b1 & 0x7F;
      // 126 announces a 2-byte length and 127 an 8-byte length, both big-endian.
      if (length >= 126) {
        const std::size_t width = length == 126 ? 2 : 8;
        if (co_await fill(2 + width)) co_return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < width; ++i) length = length << 8 | static_cast<std::uint8_t>(buffer[2 + i]);
        header += width;
      }
      const bool control = (opcode & 0x8) != 0;
      // Control frames must be final and carry at most 125 bytes.
      if (control && (!fin || length > 125)) co_return std::nullopt;
      const std::size_t so_far = message ? message->payload.size() : 0;
      // Written as a subtraction so it cannot overflow: so_far never exceeds message_limit, and
      // even a 64-bit length near its maximum is refused.
      if (length > message_limit - so_far) co_return std::nullopt;
      // The whole frame must be buffered before anything is taken, so a failed read never leaves
      // half a frame consumed.
      if (co_await fill(header + length)) co_return std::nullopt;
      take(header);
      std::string payload = take(static_cast<std::size_t>(length));

      // A ping is answered with its own payload and reading goes on; pongs are dropped.
      if (opcode == ping) {
        if (co_await send(pong, payload)) co_return std::nullopt;
        continue;
      }
      if (opcode == pong) continue;
      // A close returns at once, even in the middle of a fragmented message, whose parts are then
      // dropped.
      if (opcode == close) co_return Message{close, std::move(payload)};
      // A continuation with no message begun, or a new data frame before the last one ended, is a
      // protocol error.
      if (opcode == continuation) {
        if (!message) co_return std::nullopt;
        message->payload += payload;
      } else if (opcode == text || opcode == binary) {
        if (message) co_return std::nullopt;
        message = Message{opcode, std::move(payload)};
      } else {
        co_return std::nullopt;
      }
      // A frame that is not final loops back for the next continuation.
      if (fin) co_return message;
    }
  }
};

// A deadline that, once reached, breaks the connection, so that whatever waits on it ends.
struct Deadline {
  asio::steady_timer timer;
  tcp::socket& socket;

  // Calling set again moves the expiry: expires_after cancels the pending wait, whose handler then
  // sees an error and leaves the socket open. When the timer does fire, closing the socket makes
  // the read pending in receive fail, which ends talk.
  void set(std::chrono::steady_clock::duration after) {
    timer.expires_after(after);
    timer.async_wait([&socket = socket](const boost::system::error_code& ec) {
      if (!ec) {
        boost::system::error_code ignored;
        socket.close(ignored);
      }
    });
  }
};

// `stream` is the plain socket or the TLS stream over it; `socket` is the TCP socket underneath,
// which the deadline closes.
template <class Stream>
asio::awaitable<Conversation> talk(Stream& stream, tcp::socket& socket, const Target& target, std::string protocols,
                                   const std::vector<std::string>& frames, std::chrono::steady_clock::duration wait,
                                   const std::function<bool(std::string_view)>& on_text) {
  const auto executor = co_await asio::this_coro::executor;
  Connection<Stream> connection{stream, socket, {}};
  Deadline deadline{asio::steady_timer(executor), socket};

  // The handshake key is the base64 of 16 random bytes; refused checks the server's accept value
  // against it.
  const std::string key = encode_base64(random_bytes(16));
  const std::string request = "GET " + target.resource + " HTTP/1.1\r\nHost: " + target.host_header +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                              "\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: " + protocols + "\r\n\r\n";
  if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(request), use_tuple); ec)
    co_return failure(Conversation::End::connect_failed, ec.message());
  // Reads until the blank line that ends the header, at most answer_limit bytes. head_size counts
  // through that blank line; any bytes after it stay in the buffer as the start of the first
  // frame.
  auto [rec, head_size] = co_await asio::async_read_until(
      stream, asio::dynamic_buffer(connection.buffer, answer_limit), "\r\n\r\n", use_tuple);
  if (rec) co_return failure(Conversation::End::connect_failed, "the handshake's answer: " + rec.message());
  const auto answer = parse_answer(connection.take(head_size));
  if (!answer) co_return failure(Conversation::End::connect_failed, "the handshake's answer is no HTTP/1.1 answer");
  if (auto why = refused(*answer, key, protocols)) co_return failure(Conversation::End::connect_failed, *why);

  // The frames are written before the deadline is set, so the wait is counted from the end of the
  // last write.
  for (const std::string& frame : frames) {
    if (auto ec = co_await connection.send(text, frame))
      co_return failure(Conversation::End::send_failed, ec.message());
  }

  // One deadline for every read.
  deadline.set(wait);
  for (;;) {
    auto message = co_await connection.receive();
    // A broken connection, a protocol error and the deadline closing the socket all end here as
    // unanswered.
    if (!message) co_return Conversation{};
    if (message->opcode == close) {
      // The server's close is answered with its own status code, as the protocol asks.
      co_await connection.send(close, message->payload.substr(0, 2));
      co_return Conversation{};
    }
    // Binary messages are skipped.
    if (message->opcode != text) continue;
    if (on_text(message->payload)) {
      // The outcome is known; the close waits for the server's reply only briefly.
      deadline.set(close_wait);
      // send yields an empty error code on success; only then are replies read and discarded until
      // the server's close, a break, or the close_wait deadline. The outcome is answered in every
      // case.
      if (!co_await connection.send(close, std::string_view{})) {
        for (;;) {
          auto reply = co_await connection.receive();
          if (!reply || reply->opcode == close) break;
        }
      }
      co_return Conversation{Conversation::End::answered, {}};
    }
  }
}

// Runs on a strand of its own: the deadline's handler and the reads must never run at once.
asio::awaitable<Conversation> converse_here(Target target, std::string protocols, std::vector<std::string> frames,
                                            std::chrono::steady_clock::duration wait,
                                            std::function<bool(std::string_view)> on_text) {
  // The scheme is checked before any name lookup or connection.
  if (target.scheme != "ws" && target.scheme != "wss")
    co_return failure(Conversation::End::connect_failed, "the scheme \"" + target.scheme + "\" is not ws or wss");
  auto executor = co_await asio::this_coro::executor;

  tcp::resolver resolver(executor);
  auto [rec, endpoints] = co_await resolver.async_resolve(target.host, target.port, use_tuple);
  if (rec) co_return failure(Conversation::End::connect_failed, rec.message());

  if (target.scheme == "ws") {
    tcp::socket socket(executor);
    if (auto [ec, ep] = co_await asio::async_connect(socket, endpoints, use_tuple); ec)
      co_return failure(Conversation::End::connect_failed, ec.message());
    // The plain socket serves both as the stream and as the socket the deadline closes.
    co_return co_await talk(socket, socket, target, std::move(protocols), frames, wait, on_text);
  }

  // Each conversation gets a fresh TLS context that trusts the default certificate locations and
  // requires the peer's certificate to verify.
  ssl::context context(ssl::context::tls_client);
  context.set_default_verify_paths();
  context.set_verify_mode(ssl::verify_peer);
  ssl::stream<tcp::socket> stream(executor, context);
  boost::system::error_code address_ec;
  // A literal IP address parses without error, so address_ec is set only for names.
  asio::ip::make_address(target.host, address_ec);
  // Server name indication carries names only, never addresses.
  if (address_ec && SSL_ctrl(stream.native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                             target.host.data()) != 1)
    co_return failure(Conversation::End::connect_failed, "the host name cannot be sent in the TLS handshake");
  // The certificate must match target.host, whether that is a name or an address.
  stream.set_verify_callback(ssl::host_name_verification(target.host));
  if (auto [ec, ep] = co_await asio::async_connect(stream.lowest_layer(), endpoints, use_tuple); ec)
    co_return failure(Conversation::End::connect_failed, ec.message());
  if (auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, use_tuple); ec)
    co_return failure(Conversation::End::connect_failed, ec.message());
  // next_layer is the TCP socket under TLS, the one the deadline closes.
  co_return co_await talk(stream, stream.next_layer(), target, std::move(protocols), frames, wait, on_text);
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
  // The host header keeps IPv6 brackets and the port but leaves out user information, while `host`
  // drops the brackets.
  target.host_header = u.encoded_host_and_port();
  target.resource = u.encoded_target();
  if (target.resource.empty() || target.resource.front() != '/') target.resource.insert(0, "/");
  return target;
}

// Moves its arguments into converse_here, which it spawns on a new strand of the caller's
// executor, then waits for that coroutine's result.
asio::awaitable<Conversation> converse(Target target, std::string protocols, std::vector<std::string> frames,
                                       std::chrono::steady_clock::duration wait,
                                       std::function<bool(std::string_view)> on_text) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(
      strand, converse_here(std::move(target), std::move(protocols), std::move(frames), wait, std::move(on_text)),
      asio::use_awaitable);
}

}  // namespace sf::selftest::ws
