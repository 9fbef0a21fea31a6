// The command-line runner: what a program's output and ending make of the result, and what a
// program leaves running when it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <sstream>

#include "agents/agents.hpp"
#include "platform/runtime.hpp"
#include "shell/opener.hpp"
#include "support/agent_standins.hpp"
#include "support/async.hpp"
#include "support/child_server.hpp"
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

// A connect as the agents page asks for it: the link it answers is opened before the answer.
boost::asio::awaitable<std::string> connect_and_open(Agent agent, host::McpServerSpec spec,
                                                     boost::asio::any_io_executor pool) {
  auto outcome = co_await connect_agent(agent, std::move(spec), std::move(pool));
  if (!outcome) co_return display(outcome.error());
  if (outcome->open) {
    auto opened = co_await shell::open_with_system(*outcome->open);
    if (!opened) co_return opened.error();
  }
  co_return outcome_json(*outcome).dump();
}

boost::asio::awaitable<std::string> undo(Agent agent, boost::asio::any_io_executor pool) {
  auto state = co_await disconnect_agent(agent, std::move(pool));
  co_return state ? std::string(text(*state)) : display(state.error());
}

boost::asio::awaitable<std::string> program_exit() {
  co_await end_running_tools();
  co_return "ended";
}

// The call under way on `runtime`. The limit of the wait for its answer only keeps a broken test
// from hanging.
std::optional<std::string> answer(platform::Runtime& runtime, boost::asio::awaitable<std::string> call) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto answered = done->get_future();
  boost::asio::co_spawn(runtime.executor(), std::move(call), [done](const std::exception_ptr& e, std::string text) {
    done->set_value(e ? "threw" : std::move(text));
  });
  if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
  return answered.get();
}

// The processes the stand-ins left running, in the order they were started.
std::vector<int> left_running(const fs::path& home) {
  std::istringstream lines(test::read_file(home / ".agent-standins/left.pids"));
  std::vector<int> pids;
  for (int pid = 0; lines >> pid;) pids.push_back(pid);
  return pids;
}

// What a tool or the URL opener leaves running when it ends is not the call's: the call answers
// once the program it ran has ended, while what that left still runs (it sleeps for minutes), the
// agent's next call gets its turn, and ending the running tools, as the program's exit does, waits
// for none of it.
TEST_F(Runner, WhatAProgramLeavesRunningHoldsUpNoCall) {
  struct Row {
    std::string name;
    std::string modes;
    Agent agent;
    std::string answer;
  };
  const std::string connected = R"({"state":"connected","open":null,"restart":false})";
  const std::vector<Row> rows = {
      {"a child in the tool's group keeps its output", R"({"claude add": {"leave": "group"}})", Agent::claude_code,
       connected},
      {"a child in a session of its own keeps its output", R"({"claude add": {"leave": "session"}})",
       Agent::claude_code, connected},
      {"a child in a session of its own with its streams closed", R"({"codex add": {"leave": "session-closed"}})",
       Agent::codex, connected},
      {"the opener's program keeps the opener's streams", R"({"xdg-open open": {"leave": "group"}})", Agent::cursor,
       ""},
  };
  test::install_agent_standins(home_.path());
  const host::McpServerSpec spec = {home_.path().string() + "/.local/bin/sallowfen", {"mcp"}, {}};
  boost::asio::thread_pool pool(1);
  platform::Runtime runtime(2);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(home_.path() / ".agent-standins/left.pids");
    test::set_agent_modes(home_.path(), row.modes);
    struct KillLeft {
      fs::path home;
      ~KillLeft() {
        for (const int pid : left_running(home)) ::kill(pid, SIGKILL);
      }
    } kill_left{home_.path()};

    auto connect = answer(runtime, connect_and_open(row.agent, spec, pool.get_executor()));
    ASSERT_TRUE(connect) << "the call waits for what its program left running";
    if (row.agent == Agent::cursor)
      EXPECT_TRUE(connect->starts_with(R"({"state":"not-found","open":"cursor://)")) << *connect;
    else
      EXPECT_EQ(*connect, row.answer);
    const std::vector<int> left = left_running(home_.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_FALSE(test::process_ended(left[0])) << "what was left running has ended";

    auto next = answer(runtime, undo(row.agent, pool.get_executor()));
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, "found");

    auto exit = answer(runtime, program_exit());
    allow_running_tools();
    ASSERT_TRUE(exit) << "the exit waits for what a tool left running";
    EXPECT_EQ(*exit, "ended");
    EXPECT_FALSE(test::process_ended(left[0]));
  }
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
