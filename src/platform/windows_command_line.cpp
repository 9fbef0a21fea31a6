#include "platform/windows_command_line.hpp"

namespace sf::platform {

void append_windows_argument(std::string& line, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line.append(arg);
    return;
  }
  // Backslashes are literal unless they precede a quote: then each one is doubled, and one more
  // escapes the quote itself. The closing quote counts as such a quote for trailing backslashes.
  line.push_back('"');
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      line.append(2 * backslashes + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line.push_back(c);
  }
  line.append(2 * backslashes, '\\');
  line.push_back('"');
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line;
  line.push_back('"');
  line.append(program);
  line.push_back('"');
  for (const auto& arg : args) {
    line.push_back(' ');
    append_windows_argument(line, arg);
  }
  return line;
}

}  // namespace sf::platform
