#include "platform/windows_command_line.hpp"

#include <algorithm>

namespace sf::platform {

namespace {

void append_quoted(std::string& line, std::string_view arg) {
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

}  // namespace

void append_windows_argument(std::string& line, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line.append(arg);
    return;
  }
  append_quoted(line, arg);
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

bool is_batch_script(std::string_view program) {
  if (program.size() < 4) return false;
  std::string extension(program.substr(program.size() - 4));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension == ".cmd" || extension == ".bat";
}

namespace {

// cmd.exe reads the line twice: once as the command after /c, and once more when the script's
// own line hands the arguments on with %* (the tools' launchers start their real program so).
// Only what lies between double quotes survives both readings as plain text; cmd toggles that
// state at every quote and knows no escape for it. The C runtime's escape of a quote inside an
// argument (\") toggles it too, so the text after such a quote is outside quotes for cmd even
// though the program will read it as quoted. That text may hold blanks (they only split cmd's own
// %1..%9, while %* goes on as it is), but none of the characters that make cmd run, redirect or
// group something: & | < > ^ ( ). A caret would escape the first reading only, so it is no way out.
// Wherever it stands:
// - a percent sign is expanded as a variable (%PATH%) before quotes are looked at, and has no
//   escape on a command line; so it cannot be carried at all;
// - a line break ends the command, and the other control characters have no defined meaning;
// - the line must end outside quotes, else the rest of the script's line after %* is swallowed.
// An exclamation mark is plain text: delayed expansion is off for the command (/v:OFF).
bool carried_through_cmd(std::string_view line) {
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (c == '%' || (static_cast<unsigned char>(c) < 0x20 && c != '\t')) return false;
    if (!quoted && std::string_view("&|<>^()").find(c) != std::string_view::npos) return false;
  }
  return !quoted;
}

// Text that means the same to cmd.exe and to the C runtime without quotes around it. Any other
// argument is quoted whole, so that cmd reads its characters as plain text. So is one that ends in
// a backslash: a script that puts quotes around its argument ("%~1") would have that backslash
// escape its closing quote, while the doubled backslashes of a quoted argument come out as one.
bool plain_for_cmd(std::string_view arg) {
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("#$*+-./:?@\\_").find(c) != std::string_view::npos;
  };
  return !arg.empty() && arg.back() != '\\' && std::all_of(arg.begin(), arg.end(), plain);
}

}  // namespace

std::optional<std::string> batch_command_line(std::string_view script, const std::vector<std::string>& args) {
  std::string line = "\"" + std::string(script) + "\"";
  for (const auto& arg : args) {
    line.push_back(' ');
    if (plain_for_cmd(arg))
      line.append(arg);
    else
      append_quoted(line, arg);
  }
  if (!carried_through_cmd(line)) return std::nullopt;
  // /d: no AutoRun commands from the registry; /e:ON: the extensions scripts rely on (%~dp0);
  // /s: only the outermost pair of quotes is taken off, whatever the line holds.
  return "cmd.exe /d /e:ON /v:OFF /s /c \"" + line + "\"";
}

}  // namespace sf::platform
