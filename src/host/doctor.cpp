#include "host/doctor.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "host/guest.hpp"

namespace sf::host {
namespace {

constexpr std::string_view no_json = "sallowfen doctor --json printed no JSON: ";

// The reader's text without the library's "[json.exception.parse_error.101] " tag.
std::string reader_error(const nlohmann::json::exception& e) {
  std::string_view what = e.what();
  if (!what.empty() && what.front() == '[') {
    if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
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
