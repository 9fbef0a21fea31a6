#pragma once
// What the command line asks of the program: the desktop window, or the self-test with its report
// path and agent.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sf::selftest {

struct SelfTestCommand {
  std::filesystem::path report;
  std::optional<std::string> agent;  // the text after "--agent", not yet checked
};

// Nothing when no argument is exactly "--self-test" (the desktop mode). The argument after the
// first "--self-test", whatever it is, names the report ("self-test.json" when there is none); the
// argument after the first "--agent", anywhere, is the agent. The program path counts as an argument.
std::optional<SelfTestCommand> self_test_command(const std::vector<std::string>& args);

// True for the six agent ids, compared exactly.
bool is_agent_id(std::string_view text);

}  // namespace sf::selftest
