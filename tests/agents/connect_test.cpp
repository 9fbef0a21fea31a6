// Connecting and disconnecting every agent tool through the stand-ins of their programs: the exact
// arguments, the answered state, link and restart flag, and detection reading the result back.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "agents/agents.hpp"
#include "platform/runtime.hpp"
#include "support/agent_standins.hpp"
#include "support/async.hpp"
#include "support/child_server.hpp"
#include "support/lock_holder.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace sf::agents {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Calls = std::vector<std::vector<std::string>>;

// One connect (true) or disconnect (false) and the text of its answer.
boost::asio::awaitable<void> connect_or_disconnect(bool connect, Agent agent, host::McpServerSpec spec,
                                                   boost::asio::any_io_executor pool, std::string& answer,
                                                   Turn turn = {}) {
  if (connect) {
    auto outcome = co_await connect_agent(agent, std::move(spec), std::move(pool), std::move(turn));
    answer = outcome ? outcome_json(*outcome).dump() : display(outcome.error());
  } else {
    auto state = co_await disconnect_agent(agent, std::move(pool), std::move(turn));
    answer = state ? std::string(text(*state)) : display(state.error());
  }
}

// The same, under way on `runtime`: the text of its answer once it has one.
std::future<std::string> start(platform::Runtime& runtime, bool connect, Agent agent, host::McpServerSpec spec,
                               boost::asio::any_io_executor pool, Turn turn = {}) {
  auto answer = std::make_shared<std::string>();
  auto done = std::make_shared<std::promise<std::string>>();
  boost::asio::co_spawn(runtime.executor(),
                        connect_or_disconnect(connect, agent, std::move(spec), std::move(pool), *answer, std::move(turn)),
                        [answer, done](const std::exception_ptr&) { done->set_value(*answer); });
  return done->get_future();
}

// The limit only keeps a broken test from hanging.
bool answers(const std::future<std::string>& call) {
  return call.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

class Connect : public testing::Test {
 protected:
  Connect() { test::install_agent_standins(home()); }
  // A test that ends the running tools, as the program's exit does, leaves them allowed again for
  // the tests after it in this process.
  ~Connect() override { allow_running_tools(); }
  fs::path home() const { return home_.path(); }
  Calls calls() const { return test::agent_calls(home()); }
  host::McpServerSpec native() const { return {home().string() + "/.local/bin/sallowfen", {"mcp"}, {}}; }

  Result<ConnectOutcome, AgentError> connect(Agent agent, const host::McpServerSpec& spec) {
    return test::run(connect_agent(agent, spec, pool_.get_executor()));
  }
  Result<AgentState, AgentError> disconnect(Agent agent) {
    return test::run(disconnect_agent(agent, pool_.get_executor()));
  }

  test::TempHome home_;
  boost::asio::thread_pool pool_{1};
};

TEST_F(Connect, ClaudeCodeAddsThroughItsProgramAndRemovesFirst) {
  auto outcome = connect(Agent::claude_code, native());
  ASSERT_TRUE(outcome) << display(outcome.error());
  EXPECT_EQ(outcome_json(*outcome).dump(), R"({"state":"connected","open":null,"restart":false})");
  // The removal found nothing (the stand-in said so with exit code 1); that is not reported.
  EXPECT_EQ(calls(), (Calls{{"claude", "mcp", "remove", "--scope", "user", "sallowfen"},
                            {"claude", "mcp", "add", "sallowfen", "--scope", "user", "--", native().command, "mcp"}}));

  // Again: the removal now succeeds and the add follows.
  ASSERT_TRUE(connect(Agent::claude_code, native()));
  EXPECT_EQ(calls().size(), 4u);

  auto state = disconnect(Agent::claude_code);
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, AgentState::found);
  EXPECT_EQ(calls().back(), (std::vector<std::string>{"claude", "mcp", "remove", "--scope", "user", "sallowfen"}));

  // Nothing left to remove: disconnecting fails with the program's own words.
  auto again = disconnect(Agent::claude_code);
  ASSERT_FALSE(again);
  EXPECT_EQ(display(again.error()), (home() / "agent-bin/claude").string() +
                                        " mcp failed: No user-scoped MCP server found with name: sallowfen\n");
}

// A double click, or the same agent in a second window: the calls start at the same moment, and
// each runs its programs only once the one before it is done, so none sees another's removal and
// add half done.
TEST_F(Connect, CallsForOneAgentAtOnceTakeTurns) {
  struct Case {
    Agent agent;
    std::vector<bool> connects;  // in the order they are made; false: a disconnect
    std::vector<std::string> answers;
    std::vector<std::string> removal;
  };
  const std::string connected = R"({"state":"connected","open":null,"restart":false})";
  const std::vector<Case> cases = {
      {Agent::claude_code, {true, true, true, true}, {connected, connected, connected, connected},
       {"claude", "mcp", "remove", "--scope", "user", "sallowfen"}},
      {Agent::codex, {true, false, true, false}, {connected, "found", connected, "found"},
       {"codex", "mcp", "remove", "sallowfen"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(id(c.agent));
    boost::asio::io_context io;
    std::vector<std::string> answers(c.connects.size());
    for (std::size_t k = 0; k < c.connects.size(); ++k)
      boost::asio::co_spawn(io, connect_or_disconnect(c.connects[k], c.agent, native(), pool_.get_executor(), answers[k]),
                            boost::asio::detached);
    io.run();
    EXPECT_EQ(answers, c.answers);

    // Each call's programs ran one after another: a connect's add right after its own removal.
    Calls expected;
    for (const bool connect : c.connects) {
      expected.push_back(c.removal);
      if (connect) expected.push_back({c.removal[0], "mcp", "add"});
    }
    Calls ran = calls();
    for (auto& call : ran)
      if (call[2] == "add") call.resize(3);
    EXPECT_EQ(ran, expected);
    fs::remove(home() / ".agent-standins/calls.jsonl");
  }
}

// An agent tool that hangs, in the add or in the removal before it, keeps its call running: a call
// behind it gives up after its wait with its own text, one whose asker has gone by the time its
// turn comes runs nothing, and a later call succeeds once the tool goes on. Ending the running tools,
// as the program's exit does, leaves none of their processes.
TEST_F(Connect, AToolThatHangsHoldsUpItsAgentOnlyForAWhile) {
  using namespace std::chrono_literals;
  platform::Runtime runtime(2);
  const auto pool = pool_.get_executor();
  for (const std::string verb : {"add", "remove"}) {
    SCOPED_TRACE(verb);
    fs::remove(home() / ".agent-standins/calls.jsonl");
    fs::remove(home() / ".claude.json");
    const fs::path release = home() / ("release-" + verb);
    test::set_agent_modes(home(), json{{"claude " + verb, {{"until", release.string()}}}}.dump());
    auto hung = start(runtime, true, Agent::claude_code, native(), pool);
    ASSERT_TRUE(test::wait_until([&] { return !calls().empty() && calls().back()[2] == verb; }));

    auto behind = start(runtime, false, Agent::claude_code, native(), pool, Turn{200ms, nullptr});
    ASSERT_TRUE(answers(behind));
    EXPECT_EQ(behind.get(), "an earlier connect or undo of Claude Code is still running");
    std::atomic<bool> asker_there = true;
    auto dropped = start(runtime, true, Agent::claude_code, native(), pool, Turn{5min, [&] { return asker_there.load(); }});
    asker_there = false;

    test::write_file(release, "");
    ASSERT_TRUE(answers(hung));
    EXPECT_EQ(hung.get(), R"({"state":"connected","open":null,"restart":false})");
    ASSERT_TRUE(answers(dropped));
    EXPECT_EQ(dropped.get(), "the connect or undo of Claude Code was dropped: nobody waits for its answer");
    auto later = start(runtime, false, Agent::claude_code, native(), pool);
    ASSERT_TRUE(answers(later));
    EXPECT_EQ(later.get(), "found");
    EXPECT_EQ(calls(), (Calls{{"claude", "mcp", "remove", "--scope", "user", "sallowfen"},
                              {"claude", "mcp", "add", "sallowfen", "--scope", "user", "--", native().command, "mcp"},
                              {"claude", "mcp", "remove", "--scope", "user", "sallowfen"}}));
  }

  // Two agents' tools hang, one in each place, when the program ends.
  test::set_agent_modes(home(), json{{"claude add", {{"until", (home() / "never").string()}}},
                                     {"codex remove", {{"until", (home() / "never").string()}}}}
                                    .dump());
  fs::remove(home() / ".agent-standins/calls.jsonl");
  auto claude = start(runtime, true, Agent::claude_code, native(), pool);
  auto codex = start(runtime, true, Agent::codex, native(), pool);
  ASSERT_TRUE(test::wait_until([&] {
    const Calls now = calls();
    return std::count_if(now.begin(), now.end(), [](const auto& c) {
             return (c[0] == "claude" && c[2] == "add") || (c[0] == "codex" && c[2] == "remove");
           }) == 2;
  }));
  test::run_void(end_running_tools);
  ASSERT_TRUE(answers(claude));
  ASSERT_TRUE(answers(codex));
  for (const int pid : test::agent_pids(home())) EXPECT_TRUE(test::process_ended(pid)) << pid;
  EXPECT_EQ(claude.get(), (home() / "agent-bin/claude").string() + " mcp failed: ");
}

// Calls of one agent queued behind the folder of its configuration, which another program keeps
// locked: each answers within its bound from its start, for its turn and the folder's lock together,
// never after an edit's own wait for the lock on top of its turn; and the file stays as it was.
TEST_F(Connect, QueuedCallsAnswerWithinOneBoundForTurnAndLock) {
  using namespace std::chrono_literals;
  const fs::path config = home() / ".config/Claude/claude_desktop_config.json";
  const std::string original = "{\n  \"mcpServers\": {}\n}\n";
  test::write_file(config, original);
  auto other_program = test::hold_folder_lock(config.parent_path());
  platform::Runtime runtime(2);
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::future<std::string>> queued;
  for (int k = 0; k < 3; ++k)
    queued.push_back(start(runtime, true, Agent::claude_desktop, native(), pool_.get_executor(), Turn{1s, nullptr}));
  const std::string held = config.string() + " is being edited by another program: " +
                           std::make_error_code(std::errc::resource_unavailable_try_again).message();
  for (std::size_t k = 0; k < queued.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(answers(queued[k]));
    // The bound is a second; an edit alone would wait five for the lock.
    EXPECT_LT(std::chrono::steady_clock::now() - started, config_lock_wait);
    const std::string answer = queued[k].get();
    EXPECT_TRUE(answer == held || answer == "an earlier connect or undo of Claude Desktop is still running") << answer;
  }
  other_program->stop();
  EXPECT_EQ(test::read_file(config), original);
}

TEST_F(Connect, CodexWithTheLimaEnvironment) {
  const host::McpServerSpec lima = {"/lima/bin/limactl", {"shell", "sallowfen"}, {{"LIMA_HOME", "/h/.sallowfen-lima"}}};
  auto outcome = connect(Agent::codex, lima);
  ASSERT_TRUE(outcome) << display(outcome.error());
  EXPECT_EQ(outcome->state, AgentState::connected);
  EXPECT_EQ(calls(), (Calls{{"codex", "mcp", "remove", "sallowfen"},
                            {"codex", "mcp", "add", "sallowfen", "--env", "LIMA_HOME=/h/.sallowfen-lima", "--",
                             "/lima/bin/limactl", "shell", "sallowfen"}}));
  auto state = disconnect(Agent::codex);
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, AgentState::found);
  EXPECT_EQ(calls().back(), (std::vector<std::string>{"codex", "mcp", "remove", "sallowfen"}));
}

TEST_F(Connect, AFailedAddIsReportedAndTheRemovalStaysDone) {
  test::set_agent_modes(home(), R"({"codex add": {"skip": true, "stderr": "no disk\n", "exit": 2}})");
  auto outcome = connect(Agent::codex, native());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(display(outcome.error()), (home() / "agent-bin/codex").string() + " mcp failed: no disk\n");
  test::set_agent_modes(home(), R"({"code --add-mcp": {"skip": true, "signal": 9}})");
  auto killed = connect(Agent::vs_code, native());
  ASSERT_FALSE(killed);
  EXPECT_TRUE(std::holds_alternative<FailedError>(killed.error()));
}

TEST_F(Connect, VsCodeGetsOneCompactJsonArgument) {
  auto outcome = connect(Agent::vs_code, native());
  ASSERT_TRUE(outcome) << display(outcome.error());
  EXPECT_EQ(outcome->state, AgentState::connected);
  const std::string entry = R"({"command":")" + native().command + R"(","args":["mcp"],"name":"sallowfen","type":"stdio"})";
  EXPECT_EQ(calls(), (Calls{{"code", "--add-mcp", entry}}));

  const host::McpServerSpec lima = {"/l", {}, {{"LIMA_HOME", "/x"}}};
  ASSERT_TRUE(connect(Agent::vs_code, lima));
  EXPECT_EQ(calls().back()[2], R"({"command":"/l","args":[],"env":{"LIMA_HOME":"/x"},"name":"sallowfen","type":"stdio"})");

  // Disconnecting edits the file; the program is not run.
  auto state = disconnect(Agent::vs_code);
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, AgentState::found);
  EXPECT_EQ(calls().size(), 2u);
  const json file = json::parse(test::read_file(home() / ".config/Code/User/mcp.json"));
  EXPECT_EQ(file["servers"], json::object());
}

TEST_F(Connect, ClaudeDesktopEditsItsFileAndAsksForARestart) {
  for (int round = 0; round < 2; ++round) {
    auto outcome = connect(Agent::claude_desktop, native());
    ASSERT_TRUE(outcome) << display(outcome.error());
    EXPECT_EQ(outcome_json(*outcome).dump(), R"({"state":"connected","open":null,"restart":true})");
  }
  const fs::path config = home() / ".config/Claude/claude_desktop_config.json";
  EXPECT_EQ(json::parse(test::read_file(config))["mcpServers"]["sallowfen"], agents::mcp_spec_json(native()));
  EXPECT_TRUE(calls().empty());

  auto state = disconnect(Agent::claude_desktop);
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, AgentState::found);  // its folder is there now

  test::write_file(config, "{\"mcpServers\": {},}");
  auto refused = connect(Agent::claude_desktop, native());
  ASSERT_FALSE(refused);
  EXPECT_EQ(display(refused.error()), config.string() +
                                          " is not plain JSON (parse error at line 1, column 19: expected a member "
                                          "name); add the sallowfen entry by hand");
}

// A valid file of deep nesting that the written form would make larger than this program reads:
// the connect is refused with the editor's text and the file stays as it was, rather than the
// connect answering "found" and the next disconnect failing to read what it wrote.
TEST_F(Connect, ClaudeDesktopRefusesToWriteWhatItCannotReadBack) {
  // 40 KB as read, 20 MB as written: numbers 500 levels deep, each on a line of a thousand blanks.
  std::string deep = "{\"mcpServers\": {}, \"deep\": " + std::string(500, '[') + "1";
  for (int k = 1; k < 20000; ++k) deep += ",1";
  deep += std::string(500, ']') + "}";
  const fs::path config = home() / ".config/Claude/claude_desktop_config.json";
  test::write_file(config, deep);
  auto connected = connect(Agent::claude_desktop, native());
  ASSERT_FALSE(connected);
  EXPECT_EQ(display(connected.error()), "writing " + config.string() + ": File too large");
  auto disconnected = disconnect(Agent::claude_desktop);
  ASSERT_FALSE(disconnected);
  EXPECT_EQ(display(disconnected.error()), "writing " + config.string() + ": File too large");
  EXPECT_EQ(test::read_file(config), deep);
  EXPECT_EQ(agent_state(Agent::claude_desktop), AgentState::found);
}

TEST_F(Connect, CursorGetsItsLinkAndTheStateFromBefore) {
  auto outcome = connect(Agent::cursor, native());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->state, AgentState::not_found);
  EXPECT_EQ(outcome->open, cursor_install_link(native()));
  EXPECT_FALSE(outcome->restart);
  EXPECT_TRUE(calls().empty()) << "nothing is run: the command opens the link";
  EXPECT_FALSE(fs::exists(home() / ".cursor"));

  // Disconnecting writes the file (with its folder), so Cursor is found afterwards.
  auto state = disconnect(Agent::cursor);
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, AgentState::found);
  EXPECT_EQ(test::read_file(home() / ".cursor/mcp.json"), "{\n  \"mcpServers\": {}\n}\n");
}

TEST_F(Connect, ChatGptAndMissingPrograms) {
  auto chatgpt = connect(Agent::chatgpt, native());
  ASSERT_FALSE(chatgpt);
  EXPECT_EQ(display(chatgpt.error()),
            "ChatGPT reaches only a public HTTPS MCP server; this machine's sallowfen is on loopback");
  EXPECT_EQ(disconnect(Agent::chatgpt).value(), AgentState::needs_remote);

  ::setenv("PATH", (home() / "nothing-here").c_str(), 1);
  for (const auto& [agent, program] : {std::pair{Agent::claude_code, "claude"}, {Agent::vs_code, "code"},
                                       {Agent::codex, "codex"}}) {
    auto missing = connect(agent, native());
    ASSERT_FALSE(missing);
    EXPECT_EQ(display(missing.error()), std::string(program) + " is not on this machine");
  }
  EXPECT_EQ(display(disconnect(Agent::claude_code).error()), "claude is not on this machine");
  EXPECT_EQ(display(disconnect(Agent::codex).error()), "codex is not on this machine");
  EXPECT_TRUE(calls().empty());
}

// Without the user's folders there is no configuration file to edit, and nothing is written
// under the working directory instead.
TEST_F(Connect, WithoutAHomeFolderTheFileEditsSaySo) {
  const fs::path cwd = fs::current_path();
  fs::current_path(home());
  const test::ScopedEnv no_home("HOME", std::nullopt);
  const test::ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
  const auto text = [](std::string_view name) {
    return "the configuration of " + std::string(name) + " cannot be found: the user's home folder is not known";
  };
  auto desktop = connect(Agent::claude_desktop, native());
  ASSERT_FALSE(desktop);
  EXPECT_EQ(display(desktop.error()), text("Claude Desktop"));
  for (const Agent agent : {Agent::claude_desktop, Agent::cursor, Agent::vs_code}) {
    auto removed = disconnect(agent);
    ASSERT_FALSE(removed);
    EXPECT_EQ(display(removed.error()), text(display_name(agent)));
  }
  fs::current_path(cwd);
  for (const char* folder : {"Claude", ".cursor", "Code"}) EXPECT_FALSE(fs::exists(home() / folder)) << folder;
}

}  // namespace
}  // namespace sf::agents
