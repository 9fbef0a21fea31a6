// Detection: what each tool's files, folders and programs make of its state, and the program
// search.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "agents/agents.hpp"
#include "agents/detection.hpp"
#include "platform/replace_file.hpp"
#include "support/temp_home.hpp"

namespace sf::agents {
namespace {
namespace fs = std::filesystem;
using test::write_file;

// Writes a stub shell script and marks it 0755; the FindOnPath tests show that only an executable
// regular file counts as a program, so the mode matters as much as the name.
void make_program(const fs::path& p) {
  write_file(p, "#!/bin/sh\n");
  ::chmod(p.c_str(), 0755);
}

// One detection case: `name` is both the printed parameter and the generated test name, `setup`
// builds files and programs under the temporary home, and `expected` is what `agent_state` must
// answer afterwards.
struct Case {
  std::string name;
  Agent agent;
  std::function<void(const fs::path& home)> setup;
  AgentState expected;
};

// Lets gtest print a failing parameter by its name rather than as raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Detection : public testing::TestWithParam<Case> {
 protected:
  test::TempHome home_;
};

// PATH holds only this empty `bin` folder, so programs elsewhere on the machine are never found;
// only those a case's setup places there take part.
TEST_P(Detection, ReadsTheState) {
  const fs::path bin = home_.path() / "bin";
  fs::create_directories(bin);
  ::setenv("PATH", bin.c_str(), 1);
  GetParam().setup(home_.path());
  EXPECT_EQ(agent_state(GetParam().agent), GetParam().expected);
}

// Builds a setup that writes `text` at `rel` under the home given at run time; `rel` and `text`
// are captured by value because the setup outlives this call.
const auto file = [](std::string rel, std::string text) {
  return [rel, text](const fs::path& home) { write_file(home / rel, text); };
};
// The program lands in `home/bin`, the one folder ReadsTheState puts on PATH.
const auto program = [](std::string name) {
  return [name](const fs::path& home) { make_program(home / "bin" / name); };
};
// Runs `a`, then `b`, against the same home, e.g. a configuration file together with the tool's
// program.
const auto both = [](auto a, auto b) {
  return [a, b](const fs::path& home) {
    a(home);
    b(home);
  };
};
const auto nothing = [](const fs::path&) {};

const std::string desktop = ".config/Claude/claude_desktop_config.json";
const std::string cursor = ".cursor/mcp.json";
const std::string vscode = ".config/Code/User/mcp.json";

// The fourth argument names each test after its case, so case names must be unique and made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Detection,
    testing::Values(
        Case{"nothing_installed", Agent::claude_code, nothing, AgentState::not_found},
        Case{"chatgpt_whatever_is_there", Agent::chatgpt, program("chatgpt"), AgentState::needs_remote},
        Case{"claude_code_entry_null", Agent::claude_code, file(".claude.json", R"({"mcpServers": {"sallowfen": null}})"),
             AgentState::connected},
        Case{"claude_code_entry_in_a_project_only", Agent::claude_code,
             both(file(".claude.json", R"({"projects": {"/p": {"mcpServers": {"sallowfen": {}}}}})"), program("claude")),
             AgentState::found},
        Case{"claude_code_file_not_json_has_no_text_search", Agent::claude_code,
             both(file(".claude.json", R"({"mcpServers": {"sallowfen": {}},})"), program("claude")), AgentState::found},
        Case{"claude_code_program_only", Agent::claude_code, program("claude"), AgentState::found},
        Case{"desktop_trailing_comma_decided_by_text", Agent::claude_desktop,
             file(desktop, R"({"other": {"x": "sallowfen"},})"), AgentState::connected},
        Case{"desktop_entry_under_other_key", Agent::claude_desktop, file(desktop, R"({"servers": {"sallowfen": {}}})"),
             AgentState::found},
        Case{"desktop_top_key_array", Agent::claude_desktop, file(desktop, R"({"mcpServers": ["sallowfen"]})"),
             AgentState::found},
        Case{"desktop_bom_decided_by_text", Agent::claude_desktop, file(desktop, "\xEF\xBB\xBF{\"mcpServers\": {}, \"sallowfen\": 1}"),
             AgentState::connected},
        Case{"desktop_not_utf8_no_text_search", Agent::claude_desktop, file(desktop, "{\"sallowfen\": \"\xFF\"}"),
             AgentState::found},
        Case{"desktop_installed_in_programs", Agent::claude_desktop, file(".local/share/Programs/AnthropicClaude", ""),
             AgentState::found},
        Case{"cursor_folder_is_a_file", Agent::cursor, file(".cursor", ""), AgentState::not_found},
        Case{"cursor_folder", Agent::cursor, [](const fs::path& h) { fs::create_directories(h / ".cursor"); },
             AgentState::found},
        Case{"cursor_entry", Agent::cursor, file(cursor, R"({"mcpServers": {"sallowfen": {"url": "x"}}})"),
             AgentState::connected},
        Case{"vscode_entry_under_mcpServers", Agent::vs_code,
             both(file(vscode, R"({"mcpServers": {"sallowfen": {}}})"), program("code")), AgentState::found},
        Case{"vscode_entry", Agent::vs_code, file(vscode, R"({"servers": {"sallowfen": {}}})"), AgentState::connected},
        Case{"vscode_installed_in_programs", Agent::vs_code,
             [](const fs::path& h) { fs::create_directories(h / ".local/share/Programs/Microsoft VS Code"); },
             AgentState::found},
        Case{"codex_header_indented_with_crlf", Agent::codex, file(".codex/config.toml", "x = 1\r\n  [mcp_servers.sallowfen]  \r\n"),
             AgentState::connected},
        Case{"codex_sub_table_only", Agent::codex, file(".codex/config.toml", "[mcp_servers.sallowfen.env]\n"),
             AgentState::not_found},
        Case{"codex_header_with_comment", Agent::codex,
             both(file(".codex/config.toml", "[mcp_servers.sallowfen] # mine\n"), program("codex")), AgentState::found}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

// Whatever stands at a configuration path without being a readable file counts as absent, and
// detection never waits on it: a pipe nobody writes to, an endless device, a folder, a file past
// the size bound (which, read whole, would hold the entry).
TEST(DetectionOfOddFiles, CountAsAbsentWithoutWaiting) {
  // Each configuration path with the text that, as a regular file, reads as connected.
  const std::string entry = R"({"mcpServers": {"sallowfen": {}}})";
  const struct {
    std::string path;
    Agent agent;
    std::string text;
    // For Claude Desktop and Cursor, the parent folder made by the loop is already enough to count
    // as found; for the others it is not.
    AgentState otherwise;  // what the rest of the machine makes of the agent
  } paths[] = {
      {".claude.json", Agent::claude_code, entry, AgentState::not_found},
      {desktop, Agent::claude_desktop, entry, AgentState::found},
      {cursor, Agent::cursor, entry, AgentState::found},
      {vscode, Agent::vs_code, R"({"servers": {"sallowfen": {}}})", AgentState::not_found},
      {".codex/config.toml", Agent::codex, "[mcp_servers.sallowfen]\n", AgentState::not_found},
  };
  // Ways of putting something at the path; only "regular" leaves a readable file there.
  const struct {
    std::string name;
    std::function<void(const fs::path&, const std::string& text)> make;
  } kinds[] = {
      {"regular", [](const fs::path& p, const std::string& text) { write_file(p, text); }},
      {"fifo", [](const fs::path& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"device", [](const fs::path& p, const std::string&) { fs::create_symlink("/dev/zero", p); }},
      {"directory", [](const fs::path& p, const std::string&) { fs::create_directories(p / "sallowfen"); }},
      {"over the bound",
       [](const fs::path& p, const std::string& text) {
         // Pads the entry with blanks to exactly one byte over the bound: for a 34-byte entry that
         // is `max_read_bytes + 1 - 34` blanks. The entry stays at the front, so a read of only
         // the first part would still see it.
         write_file(p, text + std::string(platform::max_read_bytes + 1 - text.size(), ' '));
       }},
  };
  // A fresh home for every path and kind, so nothing one combination leaves behind reaches the
  // next.
  for (const auto& path : paths) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(path.path + ", " + kind.name);
      test::TempHome home;
      fs::create_directories(home.path() / "bin");
      // Restores PATH when the scope ends, unlike the bare `setenv` calls elsewhere in this file.
      const test::ScopedEnv search("PATH", (home.path() / "bin").string());
      const fs::path at = home.path() / path.path;
      fs::create_directories(at.parent_path());
      kind.make(at, path.text);
      // Anything other than a regular file must fall back to what the rest of the machine says.
      EXPECT_EQ(agent_state(path.agent), kind.name == "regular" ? AgentState::connected : path.otherwise);
    }
  }
}

// Tests here change the working directory; the destructor puts it back so later tests resolve
// relative paths as before.
class FindOnPath : public testing::Test {
 protected:
  ~FindOnPath() override { fs::current_path(cwd_); }

  const fs::path cwd_ = fs::current_path();
  test::TempHome home_;
};

// Folder `a` holds a directory named claude and `b` a non-executable file, so the search has to
// pass over both and stop at `c`.
TEST_F(FindOnPath, FirstExecutableFileInAnAbsoluteFolder) {
  const fs::path a = home_.path() / "a", b = home_.path() / "b", c = home_.path() / "c";
  fs::create_directories(a / "claude");  // a folder of that name is no match
  write_file(b / "claude", "not executable");
  make_program(c / "claude");
  make_program(home_.path() / "rel" / "claude");

  ::setenv("PATH", (a.string() + "::" + b.string() + ":" + c.string()).c_str(), 1);
  EXPECT_EQ(find_on_path("claude"), c / "claude");

  // Relative entries (and the empty one) would search the working directory: skipped.
  fs::current_path(home_.path());
  ::setenv("PATH", ("rel::\"" + c.string() + "\"").c_str(), 1);
  // Neither `rel` nor the empty entry is searched, although `rel/claude` exists under the working
  // directory; the quoted entry is not unquoted, and since it does not begin with a slash it is
  // skipped as relative.
  EXPECT_EQ(find_on_path("claude"), std::nullopt);
  ::setenv("PATH", ("rel:" + c.string()).c_str(), 1);
  // The relative entry is skipped and the search goes on to the absolute folder after it.
  EXPECT_EQ(find_on_path("claude"), c / "claude");

  ::unsetenv("PATH");
  // With no PATH at all nothing is searched.
  EXPECT_EQ(find_on_path("claude"), std::nullopt);
}

// The configuration file is written where a relative `Claude/claude_desktop_config.json` would
// resolve from the working directory, so finding it would show the lookup had fallen back to that
// directory.
TEST_F(FindOnPath, WithoutAHomeFolderNoToolFileIsLookedFor) {
  fs::current_path(home_.path());
  write_file(home_.path() / "Claude/claude_desktop_config.json", R"({"mcpServers": {"sallowfen": {}}})");
  ::unsetenv("HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(claude_desktop_config_path(), std::nullopt);
  EXPECT_EQ(cursor_config_path(), std::nullopt);
  ::setenv("HOME", "relative", 1);
  // A relative HOME is refused like a missing one.
  EXPECT_EQ(cursor_config_path(), std::nullopt);
  // The entry in the working directory is not seen, and with no home there is no folder to make
  // Claude Desktop found.
  EXPECT_EQ(agent_state(Agent::claude_desktop), AgentState::not_found);
}

}  // namespace
}  // namespace sf::agents
