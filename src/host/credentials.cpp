#include "host/credentials.hpp"

#include <nlohmann/json.hpp>

#include "host/guest.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"

namespace sf::host {
namespace {

using json = nlohmann::json;

// A SAX reader, so that a repeated member is seen (a DOM parse keeps only the last one) and
// nothing but the two strings is kept.
class ConnectionReader {
 public:
  bool null() { return value(nullptr); }
  bool boolean(bool) { return value(nullptr); }
  bool number_integer(json::number_integer_t) { return value(nullptr); }
  bool number_unsigned(json::number_unsigned_t) { return value(nullptr); }
  bool number_float(json::number_float_t, const json::string_t&) { return value(nullptr); }
  bool binary(json::binary_t&) { return value(nullptr); }
  bool string(json::string_t& s) { return value(&s); }

  bool start_object(std::size_t) {
    if (depth_ == 0) top_ = Top::object;
    if (!value(nullptr)) return false;
    ++depth_;
    return true;
  }
  bool key(json::string_t& k) {
    if (depth_ == 1) key_ = k;
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) top_ = Top::array;
    if (!value(nullptr)) return false;
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<Connection> result() && {
    if (!url_ || !key_value_) return std::nullopt;
    if (top_ == Top::array && elements_ != 2) return std::nullopt;
    return Connection{std::move(*url_), std::move(*key_value_)};
  }

 private:
  enum class Top { none, object, array };

  // Every value, containers included, passes here before its contents; `s` is null for a
  // value that is not a string.
  bool value(json::string_t* s) {
    if (depth_ == 0) return top_ != Top::none;
    if (depth_ != 1) return true;
    std::optional<std::string>* slot = nullptr;
    if (top_ == Top::array) {
      ++elements_;
      if (elements_ > 2) return false;
      slot = elements_ == 1 ? &url_ : &key_value_;
    } else if (key_ == "url") {
      slot = &url_;
    } else if (key_ == "key") {
      slot = &key_value_;
    } else {
      return true;
    }
    if (s == nullptr || slot->has_value()) return false;
    *slot = std::move(*s);
    return true;
  }

  Top top_ = Top::none;
  int depth_ = 0;
  std::string key_;
  std::size_t elements_ = 0;
  std::optional<std::string> url_;
  std::optional<std::string> key_value_;
};

}  // namespace

std::optional<Connection> parse_connection(std::string_view text) {
  // The JSON library skips a leading byte order mark; client.json never has one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  ConnectionReader reader;
  if (!json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  return std::move(reader).result();
}

boost::asio::awaitable<std::optional<Connection>> read_credentials(const Host& host,
                                                                   platform::CaptureLimits limits) {
  auto out = co_await run_in_guest(host, "reading the saved credentials", credentials_one_liner, limits);
  if (!out) co_return std::nullopt;
  co_return parse_connection(text::trim_white_space(*out));
}

}  // namespace sf::host
