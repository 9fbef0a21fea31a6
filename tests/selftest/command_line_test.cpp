/*
 * Checks how self_test_command reads the arguments. A command comes back only when an argument
 * exactly equal to --self-test is present. The word after it is the report, whatever that word is,
 * and self-test.json is used when nothing follows. --agent takes the next word unchecked. For
 * repeated options only the first counts, and the two options are looked up separately.
 * is_agent_id matches only exact ids.
 */
#include "selftest/command_line.hpp"

#include <gtest/gtest.h>

namespace sf::selftest {
namespace {

// args excludes the program path; report and agent are checked only when self_test is true.
struct Case {
  std::vector<std::string> args;  // after the program path
  bool self_test;
  std::string report;
  std::optional<std::string> agent;
};

TEST(SelfTestCommand, FollowsTheCommandLineRules) {
  // Because each option is read on its own, the "--agent" that was taken as the report is still
  // read as an option, and "cursor" after it becomes the agent.
  const std::vector<Case> cases = {
      {{}, false, "", std::nullopt},
      {{"--agent", "claude-code"}, false, "", std::nullopt},
      {{"--agent", "no-such-agent"}, false, "", std::nullopt},
      {{"--self-test=r.json"}, false, "", std::nullopt},
      {{"--SELF-TEST"}, false, "", std::nullopt},
      {{"--self-test"}, true, "self-test.json", std::nullopt},
      {{"--self-test", "out.json", "--agent", "cursor"}, true, "out.json", "cursor"},
      {{"--agent", "cursor", "--self-test", "out.json"}, true, "out.json", "cursor"},
      {{"--self-test", "--agent", "cursor"}, true, "--agent", "cursor"},
      {{"--self-test", "--self-test"}, true, "--self-test", std::nullopt},
      {{"--self-test", "r.json", "--agent"}, true, "r.json", std::nullopt},
      {{"--self-test", "r.json", "--agent", "Cursor"}, true, "r.json", "Cursor"},
      {{"--self-test", "a.json", "--self-test", "b.json", "--agent", "codex", "--agent", "cursor"}, true, "a.json",
       "codex"},
      {{"extra", "--self-test", "r.json", "more"}, true, "r.json", std::nullopt},
  };
  for (const Case& c : cases) {
    // The program path is put in front, as a real command line has it.
    std::vector<std::string> args = {"/opt/sallowfen-desktop"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto command = self_test_command(args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    ASSERT_EQ(command.has_value(), c.self_test);
    if (!command) continue;
    EXPECT_EQ(command->report, c.report);
    EXPECT_EQ(command->agent, c.agent);
  }
}

TEST(SelfTestCommand, ProgramPathCountsAsAnArgument) {
  // The one element here stands in the program path's place and is still read as the option, so
  // the scan includes the first element.
  const auto command = self_test_command({"--self-test"});
  ASSERT_TRUE(command);
  EXPECT_EQ(command->report, "self-test.json");
}

TEST(AgentId, ComparesExactly) {
  for (const char* id : {"claude-code", "claude-desktop", "cursor", "vs-code", "codex", "chatgpt"})
    EXPECT_TRUE(is_agent_id(id)) << id;
  for (const char* text : {"Cursor", "cursor ", "", "vscode", "claude"}) EXPECT_FALSE(is_agent_id(text)) << text;
}

}  // namespace
}  // namespace sf::selftest
