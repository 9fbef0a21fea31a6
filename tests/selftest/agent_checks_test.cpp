// The agent checks on their own: the server line of a listing, and a listing that overruns its
// limit.
#include <gtest/gtest.h>

#include <chrono>

#include "selftest/agent_checks.hpp"
#include "support/agent_standins.hpp"
#include "support/async.hpp"
#include "support/temp_home.hpp"

namespace sf::selftest {
namespace {
namespace fs = std::filesystem;

TEST(FindServerLine, FirstLineWithTheExactPrefix) {
  struct Case {
    std::string listing;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases = {
      {"Checking...\n\nsallowfen: x - \u2713 Connected\nother: y\n", "sallowfen: x - \u2713 Connected"},
      {"sallowfen: first\r\nsallowfen: second Connected\n", "sallowfen: first"},
      {"  sallowfen: indented Connected\nSallowfen: case Connected\n", std::nullopt},
      {"sallowfen:\r", "sallowfen:\r"},  // a CR without a LF stays
      {"sallowfen", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = find_server_line(c.listing);
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.line) << c.listing;
  }
}

// Processes of the stand-in claude of this HOME that are still there.
int running_standins(const fs::path& home) {
  const std::string needle = (home / "agent-bin/claude").string();
  int found = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string cmdline = test::read_file(e.path() / "cmdline");
    if (cmdline.find(needle) != std::string::npos) ++found;
  }
  return found;
}

TEST(AgentChecks, AListingThatOverrunsItsLimitIsKilledAndReaped) {
  test::TempHome home;
  test::install_agent_standins(home.path());
  test::set_agent_modes(home.path(), R"({"claude list": {"hang": true}})");
  SelfTestReport report = new_report(host::HostKind::native);
  const auto checked = test::run(run_agent_checks(report, agents::Agent::claude_code, host::Host{},
                                                  std::chrono::milliseconds(300)));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "claude mcp list took over 3 minutes");
  ASSERT_EQ(report["steps"].size(), 1u);
  EXPECT_EQ(report["steps"][0]["step"], "agent connected");
  EXPECT_EQ(running_standins(home.path()), 0);
}

TEST(AgentChecks, AListingThatFailsButReportsTheServerConnectedPasses) {
  test::TempHome home;
  test::install_agent_standins(home.path());
  test::set_agent_modes(home.path(), R"({"claude list": {"exit": 1}})");
  // The listing checks that the command is a program: give it one.
  test::write_file(home.path() / ".local/bin/sallowfen", "#!/bin/sh\n");
  fs::permissions(home.path() / ".local/bin/sallowfen", fs::perms::owner_all);
  SelfTestReport report = new_report(host::HostKind::native);
  const auto checked = test::run(run_agent_checks(report, agents::Agent::claude_code, host::Host{}));
  EXPECT_TRUE(checked) << checked.error();
  ASSERT_EQ(report["steps"].size(), 2u);
  EXPECT_EQ(report["steps"][1]["detail"], "sallowfen: " + home.path().string() + "/.local/bin/sallowfen mcp - \u2713 Connected");
}

// Connecting Cursor writes nothing (the user accepts its link in Cursor), so an installed Cursor
// still reads as found, and the check fails without recording a step.
TEST(AgentChecks, CursorInstalledReadsFoundAfterConnecting) {
  test::TempHome home;
  test::install_agent_standins(home.path());
  fs::create_directories(home.path() / ".cursor");
  SelfTestReport report = new_report(host::HostKind::native);
  const auto checked = test::run(run_agent_checks(report, agents::Agent::cursor, host::Host{}));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "Cursor reads Found after connecting");
  EXPECT_TRUE(report["steps"].empty());
  EXPECT_TRUE(test::agent_calls(home.path()).empty());
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(home.path() / ".cursor"), fs::directory_iterator()),
            std::vector<fs::path>{});
}

}  // namespace
}  // namespace sf::selftest
