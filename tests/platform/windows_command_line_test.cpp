#include "platform/windows_command_line.hpp"

#include <gtest/gtest.h>

namespace {

using sf::platform::append_windows_argument;
using sf::platform::windows_command_line;

// How the Microsoft C runtime splits a command line (the argument rules after the program name):
// 2n backslashes before a quote give n and the quote toggles quoting; 2n+1 give n and a literal
// quote; other backslashes are literal; "" inside quotes is a literal quote.
std::vector<std::string> parse_msvc(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const auto n = line.size();
  if (i < n && line[i] == '"') {
    const auto close = line.find('"', 1);
    args.push_back(line.substr(1, close - 1));
    i = close == std::string::npos ? n : close + 1;
  } else {
    const auto end = line.find_first_of(" \t");
    args.push_back(line.substr(0, end));
    i = end == std::string::npos ? n : end;
  }
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '\\') {
        std::size_t k = 0;
        while (i < n && line[i] == '\\') ++k, ++i;
        if (i < n && line[i] == '"') {
          arg.append(k / 2, '\\');
          if (k % 2 == 1) arg.push_back('"'), ++i;
        } else {
          arg.append(k, '\\');
        }
      } else if (line[i] == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.push_back(line[i++]);
      }
    }
    args.push_back(arg);
  }
  return args;
}

TEST(WindowsArgument, QuotesAndEscapesByTheRuntimeRules) {
  struct Case {
    std::string arg, quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {R"(C:\dir\file)", R"(C:\dir\file)"},
      {R"(\\server\share\)", R"(\\server\share\)"},
      {R"(a"b)", R"("a\"b")"},
      {R"(")", R"("\"")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(x y\\)", R"("x y\\\\")"},
      {"\xC3\xBC x", "\"\xC3\xBC x\""},
  };
  for (const auto& c : cases) {
    std::string line;
    append_windows_argument(line, c.arg);
    EXPECT_EQ(line, c.quoted) << c.arg;
  }
}

TEST(WindowsCommandLine, EveryArgumentArrivesAsItself) {
  const std::vector<std::string> args = {
      "",  "a b", "\"", "\\", "\\\\", "a\\", "a b\\", "a b\\\\", "\\\"", "\"\"", "x\"y z\"", "\t", " ",
      "-e", "/bin/sh", "--import", "C:\\Program Files\\App\\", "tab\tand space ", "\\\\\"\\", "end\\\"",
  };
  const auto line = windows_command_line(R"(C:\Windows\System32\wsl.exe)", args);
  auto expected = args;
  expected.insert(expected.begin(), R"(C:\Windows\System32\wsl.exe)");
  EXPECT_EQ(parse_msvc(line), expected) << line;
}

TEST(WindowsCommandLine, ProgramIsQuotedWithoutEscapes) {
  EXPECT_EQ(windows_command_line(R"(C:\Program Files\a.exe)", {"x"}), R"("C:\Program Files\a.exe" x)");
  EXPECT_EQ(windows_command_line("wsl.exe", {}), R"("wsl.exe")");
}

}  // namespace
