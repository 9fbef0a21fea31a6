// The command-line runner: what a program's output and ending make of the result.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agents/agents.hpp"
#include "support/async.hpp"
#include "support/temp_home.hpp"

namespace sf::agents {
namespace {
namespace fs = std::filesystem;

struct Case {
  std::string name;
  std::string script;  // the program's body, run by sh
  std::vector<std::string> args;
  bool ok;
  std::string shown;  // the output, or the error's display with "{}" for the program's path
};

class Runner : public testing::Test {
 protected:
  test::TempHome home_;
};

TEST_F(Runner, OutputAndEndingDecideTheResult) {
  const std::vector<Case> cases = {
      {"stderr_with_success", "printf out; printf ' err' >&2", {"mcp"}, true, "out err"},
      {"both_streams_failing",
       "printf 'o1 '; printf 'e1 ' >&2; printf 'o2\\n'; printf 'e2\\n' >&2; exit 1", {"mcp", "add"}, false,
       "{} mcp failed: o1 o2\ne1 e2\n"},
      {"invalid_utf8", "printf 'a\\377b'", {}, true, "a\xEF\xBF\xBD" "b"},
      {"no_arguments_failing", "exit 3", {}, false, "{}  failed: "},
      {"large_exit_code", "exit 255", {"x"}, false, "{} x failed: "},
      {"killed_by_a_signal", "printf partial; kill -9 $$", {"mcp"}, false, "{} mcp failed: partial"},
      {"input_is_at_its_end", "cat; printf done", {}, true, "done"},
      {"arguments_reach_it_unchanged", "printf '%s|' \"$@\"", {"a b", "{\"x\": \"$HOME\"}", "*", ""}, true,
       "a b|{\"x\": \"$HOME\"}|*||"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path program = home_.path() / c.name;
    test::write_file(program, "#!/bin/sh\n" + c.script + "\n");
    ::chmod(program.c_str(), 0755);
    auto ran = test::run(run_agent_cli(program, c.args));
    std::string shown = c.shown;
    if (const auto at = shown.find("{}"); at != std::string::npos) shown.replace(at, 2, program.string());
    ASSERT_EQ(ran.ok(), c.ok) << (ran ? *ran : display(ran.error()));
    EXPECT_EQ(ran ? *ran : display(ran.error()), shown);
    if (!ran) {
      EXPECT_TRUE(std::holds_alternative<FailedError>(ran.error()));
    }
  }
}

TEST_F(Runner, AProgramThatCannotStartIsAnIoError) {
  const fs::path missing = home_.path() / "no such program";
  auto ran = test::run(run_agent_cli(missing, {"mcp"}));
  ASSERT_FALSE(ran);
  EXPECT_TRUE(std::holds_alternative<IoError>(ran.error()));
  EXPECT_EQ(display(ran.error()), missing.string() + ": No such file or directory");
}

TEST(AgentErrors, DisplayTexts) {
  EXPECT_EQ(display(AgentError{NotInstalled{"codex"}}), "codex is not on this machine");
  EXPECT_EQ(display(AgentError{MessageError{"as it is"}}), "as it is");
  EXPECT_EQ(display(AgentError{FailedError{"/bin/codex mcp", std::nullopt, "said no\n"}}),
            "/bin/codex mcp failed: said no\n");
  EXPECT_EQ(display(AgentError{IoError{"writing /x/mcp.json", std::make_error_code(std::errc::no_space_on_device)}}),
            "writing /x/mcp.json: No space left on device");
}

}  // namespace
}  // namespace sf::agents
