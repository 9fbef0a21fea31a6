#pragma once
// The terminal check: open a sandbox's terminal WebSocket with its token, type one command that
// only a working shell answers correctly, and wait for the answer.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace sf::selftest {

// What the shell prints for `echo sallowfen-$((6*7))`; the echo of the typed command lacks it.
inline constexpr std::string_view terminal_marker = "sallowfen-42";

// The sandbox's base URL without trailing "/", a leading "http" or "https" scheme (any letter case)
// turned into "ws" or "wss", and "/_sallowfen/terminal" appended.
std::string terminal_url(std::string_view sandbox_url);

// {"type":"resize","cols":100,"rows":30} and the stdin frame that types the command.
std::string resize_frame();
std::string stdin_frame();

// The terminal's output as it arrives. Only the last `kept_bytes` bytes are kept (for the failure
// message and the success lines); the marker search is exact across frames all the same.
struct TerminalOutput {
  static constexpr std::size_t kept_bytes = 64 * 1024;
  std::string text;  // lenient UTF-8, each frame decoded on its own
  bool cut = false;  // earlier output was dropped

  // Takes one text message: a JSON object whose "bytes" is standard padded base64 adds its decoded
  // output; anything else adds nothing. True once the output contains the marker.
  bool feed(std::string_view message);
};

// The lines of the output that contain the marker, joined with " | ".
std::string marker_lines(std::string_view output);

// The output in quotes, with \t \r \n \0 \\ \" and \u{hex} for characters that do not print.
std::string quote_output(std::string_view text);

// Yields the marker lines, or the failure text. Reads the token answer's "url" and "token".
boost::asio::awaitable<Result<std::string, std::string>> check_terminal(const nlohmann::ordered_json& token_answer);

}  // namespace sf::selftest
