/*
 * Reads the self-test request from the raw argument list, and checks agent ids with the agents
 * parser.
 */
#include "selftest/command_line.hpp"

#include <algorithm>

#include "agents/agents.hpp"

namespace sf::selftest {
namespace {

// The argument right after the first one equal to `flag`, when both exist.
std::optional<std::string> value_after(const std::vector<std::string>& args, std::string_view flag) {
  const auto it = std::find(args.begin(), args.end(), flag);
  // A flag that is the last argument yields nothing, so a trailing "--self-test" falls back to the
  // default report name.
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  return *std::next(it);
}

}  // namespace

std::optional<SelfTestCommand> self_test_command(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), "--self-test") == args.end()) return std::nullopt;
  return SelfTestCommand{value_after(args, "--self-test").value_or("self-test.json"), value_after(args, "--agent")};
}

bool is_agent_id(std::string_view text) {
  return agents::parse_agent(text).has_value();
}

}  // namespace sf::selftest
