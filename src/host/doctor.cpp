#include "host/doctor.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "host/guest.hpp"

namespace sf::host {
namespace {

constexpr std::string_view no_json = "sallowfen doctor --json printed no JSON: ";

// The reader's description with its line and column, without the library's
// "[json.exception.parse_error.101] " tag and without the "; last read: '...'" quote of the input,
// which would carry the tool's output (of any length) into the message.
std::string reader_error(const nlohmann::json::exception& e) {
  std::string_view what = e.what();
  if (!what.empty() && what.front() == '[') {
    if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  constexpr std::string_view quote_start = "; last read: '";
  const auto start = what.find(quote_start);
  if (start == std::string_view::npos) return std::string(what);
  // The quote ends the text, or comes before the reader's short "; expected ..." of token names.
  constexpr std::string_view expected = "'; expected ";
  constexpr std::size_t longest_expected = 64;
  const auto after = what.rfind(expected);
  std::string out(what.substr(0, start));
  if (after != std::string_view::npos && after >= start + quote_start.size() - 1 &&
      what.size() - after <= longest_expected)
    out += what.substr(after + 1);
  return out;
}

}  // namespace

boost::asio::awaitable<Result<nlohmann::ordered_json, HostError>> host_doctor(const Host& host) {
  const std::string script = std::string(tool_reference) + " doctor --json";
  auto out = co_await run_in_guest(host, "sallowfen doctor", script);
  if (!out) co_return Err(std::move(out).error());

  // The library would skip a leading byte order mark; anything but white space around the value is refused.
  if (out->starts_with("\xEF\xBB\xBF")) {
    co_return Err(HostError{MessageError{std::string(no_json) +
                                         "parse error at line 1, column 1: unexpected byte order mark"}});
  }
  try {
    co_return nlohmann::ordered_json::parse(*out);
  } catch (const nlohmann::json::exception& e) {
    co_return Err(HostError{MessageError{std::string(no_json) + reader_error(e)}});
  }
}

}  // namespace sf::host
