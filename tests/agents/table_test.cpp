// The agent table, the ids and agents_list.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <stdexcept>

#include "agents/agents.hpp"
#include "support/agent_standins.hpp"
#include "support/temp_home.hpp"

namespace sf::agents {
namespace {
using json = nlohmann::ordered_json;

// Ids match only exactly: no case folding, no trimming, no alternative spellings, and "claude"
// alone names neither Claude agent.
TEST(AgentTable, IdsAreExact) {
  EXPECT_EQ(parse_agent("vs-code"), Agent::vs_code);
  EXPECT_EQ(parse_agent("chatgpt"), Agent::chatgpt);
  for (const char* text : {"VS-Code", " vs-code", "vs-code ", "vscode", "vs_code", "", "claude"})
    EXPECT_EQ(parse_agent(text), std::nullopt) << text;
  // 21 is the length of "Cursor's install link", the text expected for Cursor's row below.
  EXPECT_EQ(std::string(how(Agent::cursor)).size(), 21u);
}

// Runs agents_list on a one-thread pool of its own and blocks on the future for its JSON text;
// detect defaults to agent_table and can be swapped for a failing one.
std::string list(boost::asio::any_io_executor blocking, std::function<std::vector<AgentRow>()> detect = agent_table) {
  boost::asio::thread_pool io(1);
  return boost::asio::co_spawn(io, agents_list(std::move(blocking), std::move(detect)), boost::asio::use_future).get();
}

TEST(AgentTable, SixRowsInOrderOnAMachineWithoutTools) {
  test::TempHome home;
  test::install_agent_standins(home.path(), {});
  boost::asio::thread_pool blocking(2);
  const json rows = json::parse(list(blocking.get_executor()));
  const json expected = json::parse(R"([
    {"agent": "claude-code", "name": "Claude Code", "state": "not-found", "how": "claude mcp add"},
    {"agent": "claude-desktop", "name": "Claude Desktop", "state": "not-found", "how": "claude_desktop_config.json"},
    {"agent": "cursor", "name": "Cursor", "state": "not-found", "how": "Cursor's install link"},
    {"agent": "vs-code", "name": "VS Code", "state": "not-found", "how": "code --add-mcp"},
    {"agent": "codex", "name": "Codex", "state": "not-found", "how": "codex mcp add"},
    {"agent": "chatgpt", "name": "ChatGPT", "state": "needs-remote", "how": "needs a public MCP endpoint"}])");
  // ordered_json compares key order too, so reordering a row's keys fails here.
  EXPECT_EQ(rows, expected);  // ordered: keys and rows in this order

  // The tools' programs found make them "found"; ChatGPT stays as it is.
  test::install_agent_standins(home.path());
  const json found = json::parse(list(blocking.get_executor()));
  std::vector<std::string> states;
  for (const auto& row : found) states.push_back(row["state"]);
  EXPECT_EQ(states, (std::vector<std::string>{"found", "not-found", "not-found", "found", "found", "needs-remote"}));
}

TEST(AgentTable, ADetectionThatFailsAnswersNoRows) {
  boost::asio::thread_pool blocking(1);
  // A detection that throws surfaces as "[]", not as an exception through the future.
  EXPECT_EQ(list(blocking.get_executor(), []() -> std::vector<AgentRow> { throw std::runtime_error("fault"); }), "[]");
}

TEST(AgentTable, OverlappingCallsEachAnswerSixRows) {
  test::TempHome home;
  boost::asio::thread_pool blocking(4);
  boost::asio::thread_pool io(2);
  std::vector<std::future<std::string>> calls;
  // Eight calls on two io threads and four blocking threads, all started before any answer is
  // read, so they overlap.
  for (int i = 0; i < 8; ++i)
    calls.push_back(boost::asio::co_spawn(io, agents_list(blocking.get_executor()), boost::asio::use_future));
  for (auto& call : calls) EXPECT_EQ(json::parse(call.get()).size(), 6u);
}

}  // namespace
}  // namespace sf::agents
