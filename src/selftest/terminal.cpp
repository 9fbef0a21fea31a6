#include "selftest/terminal.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/http.hpp"
#include "selftest/websocket.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace sf::selftest {
namespace {

// The shell expands $((6*7)) to 42, so the printed output reads "sallowfen-42" while the echoed
// typed line shows the unexpanded text.
constexpr std::string_view typed_command = "echo sallowfen-$((6*7))\n";
constexpr auto answer_wait = std::chrono::seconds(60);
// Characters a quoted output shows as \u{hex}: those that extend the grapheme before them, and
// those that do not print (controls, format characters, surrogates, private use, unassigned code
// points, and separators other than the space), after the Unicode data of the system's ICU.
bool shown_as_code(char32_t c) {
  const auto code_point = static_cast<UChar32>(c);
  // Grapheme extenders are tested first, since they would otherwise merge visually with the quote
  // or escape before them.
  if (u_hasBinaryProperty(code_point, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(code_point)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != U' ';
    default:
      return false;
  }
}

// The code point at the front of valid UTF-8, and its length.
std::pair<char32_t, std::size_t> next_code_point(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  // Length comes from the lead byte alone, without validation; quote_output decodes leniently
  // first, so the input is already valid.
  const std::size_t n = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  // Worked example: "é" is C3 A9, so n = 2, c starts as 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return {c, n};
}

std::string hex_lower(char32_t c) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // do/while so that zero gives "0"; digits are prepended, so 0xA0 gives "a0".
  do {
    out.insert(out.begin(), digits[c & 0xF]);
    c >>= 4;
  } while (c != 0);
  return out;
}

}  // namespace

std::string terminal_url(std::string_view sandbox_url) {
  while (!sandbox_url.empty() && sandbox_url.back() == '/') sandbox_url.remove_suffix(1);
  std::string url(sandbox_url);
  if (url.size() >= 7 && text::iequals_ascii(url.substr(0, 7), "http://"))
    url.replace(0, 4, "ws");
  else if (url.size() >= 8 && text::iequals_ascii(url.substr(0, 8), "https://"))
    url.replace(0, 5, "wss");
  return url + "/_sallowfen/terminal";
}

std::string resize_frame() { return R"({"type":"resize","cols":100,"rows":30})"; }

std::string stdin_frame() { return R"({"type":"stdin","bytes":")" + encode_base64(typed_command) + "\"}"; }

bool TerminalOutput::feed(std::string_view message) {
  const auto frame = nlohmann::json::parse(message, nullptr, false);
  // Frames that are not JSON objects, or that lack a string "bytes", are ignored.
  if (!frame.is_object()) return false;
  const auto bytes = frame.find("bytes");
  if (bytes == frame.end() || !bytes->is_string()) return false;
  const auto decoded = decode_base64(bytes->get_ref<const std::string&>());
  if (!decoded) return false;

  const std::size_t before = text.size();
  text += text::decode_utf8_lenient(*decoded);
  // Only the new text and the marker's length before it can hold a first occurrence.
  const std::size_t from = before >= terminal_marker.size() ? before - (terminal_marker.size() - 1) : 0;
  const bool found = text.find(terminal_marker, from) != std::string::npos;
  if (text.size() > kept_bytes) {
    std::size_t drop = text.size() - kept_bytes;
    while (drop < text.size() && (static_cast<unsigned char>(text[drop]) & 0xC0) == 0x80) ++drop;
    text.erase(0, drop);
    // Remembered so the failure text can say only the tail is shown.
    cut = true;
  }
  return found;
}

std::string marker_lines(std::string_view output) {
  std::string out;
  while (!output.empty()) {
    const auto lf = output.find('\n');
    std::string_view line = output.substr(0, lf);
    // A carriage return is removed only before a line feed.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.find(terminal_marker) != std::string_view::npos) {
      if (!out.empty()) out += " | ";
      out += line;
    }
    output = lf == std::string_view::npos ? std::string_view{} : output.substr(lf + 1);
  }
  return out;
}

std::string quote_output(std::string_view text) {
  // Lenient decoding first gives next_code_point the valid UTF-8 it needs.
  const std::string valid = text::decode_utf8_lenient(text);
  std::string out = "\"";
  for (std::string_view rest = valid; !rest.empty();) {
    const auto [c, n] = next_code_point(rest);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (shown_as_code(c))
          out += "\\u{" + hex_lower(c) + "}";
        else
          out += rest.substr(0, n);
    }
    rest.remove_prefix(n);
  }
  return out + "\"";
}

boost::asio::awaitable<Result<std::string, std::string>> check_terminal(const nlohmann::ordered_json& token_answer) {
  const auto url = token_answer.find("url");
  if (url == token_answer.end() || !url->is_string()) co_return Err(std::string("token has no url"));
  const std::string address = terminal_url(url->get_ref<const std::string&>());
  auto target = ws::parse_target(address);
  if (!target) co_return Err(std::move(target).error());

  const auto token = token_answer.find("token");
  // The token travels in the subprotocol list; without a string token only the bare prefix
  // remains.
  const std::string protocols =
      "sallowfen, sallowfen-token." +
      (token != token_answer.end() && token->is_string() ? token->get<std::string>() : std::string());
  // Checked before connecting, because the list is sent as a header value.
  if (!http::valid_header_value(protocols)) co_return Err(std::string("token is not a header value"));

  TerminalOutput output;
  std::vector<std::string> frames{resize_frame(), stdin_frame()};
  const auto talk = co_await ws::converse(std::move(*target), protocols, std::move(frames), answer_wait,
                                          [&output](std::string_view message) { return output.feed(message); });
  switch (talk.end) {
    case ws::Conversation::End::answered: co_return marker_lines(output.text);
    case ws::Conversation::End::connect_failed: co_return Err("terminal " + address + ": " + talk.description);
    case ws::Conversation::End::send_failed: co_return Err(talk.description);
    // No answer in time falls through to the quoted output below.
    case ws::Conversation::End::unanswered: break;
  }
  const std::string printed = output.cut ? "it printed (the last " + std::to_string(TerminalOutput::kept_bytes) +
                                               " bytes): "
                                         : "it printed: ";
  co_return Err("the terminal never answered; " + printed + quote_output(output.text));
}

}  // namespace sf::selftest
