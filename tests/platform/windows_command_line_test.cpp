#include "platform/windows_command_line.hpp"

#include <gtest/gtest.h>

namespace {

using sf::platform::append_windows_argument;
using sf::platform::batch_command_line;
using sf::platform::is_batch_script;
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

TEST(BatchScript, KnownByItsExtensionInAnyCase) {
  EXPECT_TRUE(is_batch_script(R"(C:\npm\claude.cmd)"));
  EXPECT_TRUE(is_batch_script(R"(C:\VS Code\bin\code.CMD)"));
  EXPECT_TRUE(is_batch_script("run.Bat"));
  EXPECT_FALSE(is_batch_script(R"(C:\bin\codex.exe)"));
  EXPECT_FALSE(is_batch_script(R"(C:\bin\cmd)"));
  EXPECT_FALSE(is_batch_script(".cm"));
}

// Each argument either reaches the script's %* as the C runtime reads it back, or the start fails:
// cmd.exe must find nothing to run, redirect or expand in the line.
TEST(BatchScript, ArgumentsArriveAsThemselvesOrTheStartFails) {
  const std::string script = R"(C:\Users\Ada\AppData\Roaming\npm\claude.cmd)";
  const std::string prefix = "cmd.exe /d /e:ON /v:OFF /s /c \"\"" + script + "\"";
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> rest;  // the line after the script; nothing when refused
  } cases[] = {
      {{"mcp", "list", R"(C:\Users\ada\x.json)"}, R"( mcp list C:\Users\ada\x.json)"},
      {{""}, R"( "")"},
      {{"a b", " "}, R"( "a b" " ")"},
      // Between the quotes of a whole argument cmd's characters are plain text.
      {{"a&b", "a|b", "a^b", "<a>", "C:\\Program Files (x86)\\"}, R"( "a&b" "a|b" "a^b" "<a>" "C:\Program Files (x86)\\")"},
      {{"!x!", "--flag=1", R"(C:\dir\)"}, R"( "!x!" "--flag=1" "C:\dir\\")"},
      // Quotes inside: the text after an escaped quote is outside quotes for cmd.
      {{R"({"name":"sallowfen","command":"C:\\Users\\Ada L\\sf.exe"})"},
       R"( "{\"name\":\"sallowfen\",\"command\":\"C:\\Users\\Ada L\\sf.exe\"}")"},
      {{R"({"a":"b&c"})"}, std::nullopt},
      {{R"({"a":"b|c"})"}, std::nullopt},
      {{R"({"a":"b^c"})"}, std::nullopt},
      {{R"j({"a":"(x86)"})j"}, std::nullopt},
      {{R"({"a":1}&)"}, R"( "{\"a\":1}&")"},
      // An odd count of quotes leaves the state flipped for every later argument and the script's
      // own line.
      {{R"(a"b)"}, std::nullopt},
      {{R"(a"b)", R"(c"d)"}, R"( "a\"b" "c\"d")"},
      {{R"(a"b)", "x&y"}, std::nullopt},
      // Expanded wherever it stands, or ending the command.
      {{"50%"}, std::nullopt},
      {{"%PATH%"}, std::nullopt},
      {{"a\nb"}, std::nullopt},
      {{"a\rb"}, std::nullopt},
      {{std::string("a\0b", 3)}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto line = batch_command_line(script, c.args);
    if (!c.rest) {
      EXPECT_EQ(line, std::nullopt);
      continue;
    }
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, prefix + *c.rest + "\"");
    // cmd takes off the outer quotes; the script's %* then reads as the arguments.
    const std::string inner = line->substr(prefix.size() - script.size() - 2, line->size() - prefix.size() + script.size() + 1);
    auto expected = c.args;
    expected.insert(expected.begin(), script);
    EXPECT_EQ(parse_msvc(inner), expected) << inner;
  }
  // A script whose own name holds a percent sign cannot be run safely either.
  EXPECT_EQ(batch_command_line(R"(C:\100%\x.cmd)", {}), std::nullopt);
  EXPECT_EQ(batch_command_line(R"(C:\a&b\x.cmd)", {}), "cmd.exe /d /e:ON /v:OFF /s /c \"\"C:\\a&b\\x.cmd\"\"");
}

}  // namespace
