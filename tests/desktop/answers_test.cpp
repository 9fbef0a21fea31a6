// The page's JSON for what the commands answer and send.
#include "desktop/commands/answers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "host/seam.hpp"
#include "pins/pins.hpp"
#include "support/temp_home.hpp"

namespace sf::desktop {
namespace {

// The four keys keep the order step, detail, done, total. A missing count is written as null
// rather than left out, and quotes in the detail are escaped.
TEST(Answers, ProgressKeepsKeyOrderAndNullCounts) {
  EXPECT_EQ(progress_json({"check", "Checking sallowfen", std::nullopt, std::nullopt}),
            R"({"step":"check","detail":"Checking sallowfen","done":null,"total":null})");
  EXPECT_EQ(progress_json({"download", "Downloading \"Ubuntu\"", 10, 20}),
            R"({"step":"download","detail":"Downloading \"Ubuntu\"","done":10,"total":20})");
  EXPECT_EQ(progress_json({"download", "d", 5, std::nullopt}),
            R"({"step":"download","detail":"d","done":5,"total":null})");
}

// installedNow is left out altogether when unknown, while false is written.
TEST(Answers, HostStartedNamesInstalledNowOnlyAfterABringUp) {
  EXPECT_EQ(host_started_json({"http://127.0.0.1:1", true}), R"({"url":"http://127.0.0.1:1","installedNow":true})");
  EXPECT_EQ(host_started_json({"http://127.0.0.1:1", false}), R"({"url":"http://127.0.0.1:1","installedNow":false})");
  EXPECT_EQ(host_started_json({"http://127.0.0.1:1", std::nullopt}), R"({"url":"http://127.0.0.1:1"})");
}

// What `mcp_server` answers: the MCP launch (`McpServerSpec`) of the host's kind, picked by the seam.
TEST(Answers, McpServerOfEachHostKind) {
  const auto spec_of = [](host::HostKind kind) { return host::seam(kind).mcp_spec(host::Host{kind, "/data/app"}); };
  // With SystemRoot unset, the wsl launch falls back to C:\Windows.
  const test::ScopedEnv system_root("SystemRoot", std::nullopt);
  EXPECT_EQ(mcp_server_json(spec_of(host::HostKind::wsl)),
            R"({"command":"C:\\Windows\\System32\\wsl.exe","args":["-d","Sallowfen","-u","sallowfen","--cd","~",)"
            R"("-e","/home/sallowfen/.local/bin/sallowfen","mcp"],"env":[]})");

  test::TempHome home;
  // limactl is looked for under the data directory, in a folder named with the pinned lima
  // version. LIMA_HOME is a folder in the home.
  const std::string limactl = "/data/app/lima-" + pins::pins().lima.version + "/bin/limactl";
  const std::string lima_home = home.path().string() + "/.sallowfen-lima";
  EXPECT_EQ(mcp_server_json(spec_of(host::HostKind::lima)),
            R"({"command":")" + limactl + R"(","args":["shell","--workdir","/","sallowfen","sh","-c",)"
            R"("exec \"$HOME/.local/bin/sallowfen\" mcp"],"env":[["LIMA_HOME",")" + lima_home + R"("]]})");

  ::setenv("HOME", "/h", 1);
  EXPECT_EQ(mcp_server_json(spec_of(host::HostKind::native)), R"({"command":"/h/.local/bin/sallowfen","args":["mcp"],"env":[]})");
  // env pairs keep their order, and empty args are written as an empty array.
  EXPECT_EQ(mcp_server_json({"c", {}, {{"A", "1"}, {"B", "2"}}}), R"({"command":"c","args":[],"env":[["A","1"],["B","2"]]})");
}

}  // namespace
}  // namespace sf::desktop
