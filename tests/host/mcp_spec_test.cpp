/*
 * Checks the command each host kind gives agent tools to start the service in MCP mode. Native
 * runs the binary under HOME directly, WSL runs wsl.exe with the tool's absolute path, and Lima
 * runs limactl shell with an exec script. LIMA_HOME is the only variable any kind adds.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/lima/lima.hpp"
#include "host/native/native.hpp"
#include "host/wsl/wsl.hpp"
#include "pins/pins.hpp"
#include "support/temp_home.hpp"

namespace sf::host {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

TEST(McpSpecTest, NativeUsesHomeOrNothing) {
  // A HOME that is unset, or is not valid UTF-8 as in the \xFF case, counts as an empty home,
  // which gives "/.local/bin/sallowfen".
  const struct {
    const char* home;  // nullptr: unset
    std::string command;
  } cases[] = {
      {"/home/ada", "/home/ada/.local/bin/sallowfen"},
      {nullptr, "/.local/bin/sallowfen"},
      {"/home/\xFF", "/.local/bin/sallowfen"},
  };
  for (const auto& c : cases) {
    const test::ScopedEnv home("HOME", c.home != nullptr ? std::optional<std::string>(c.home) : std::nullopt);
    const auto spec = mcp_spec_native();
    EXPECT_EQ(spec.command, c.command);
    EXPECT_EQ(spec.args, std::vector<std::string>{"mcp"});
    EXPECT_TRUE(spec.env.empty());
  }
}

TEST(McpSpecTest, WslRunsTheToolByItsAbsolutePathWithoutAShell) {
  // With SystemRoot unset, wsl.exe is looked for in the default C:\Windows folder.
  const test::ScopedEnv system_root("SystemRoot", std::nullopt);
  const auto spec = mcp_spec_wsl();
  EXPECT_EQ(spec.command, "C:\\Windows\\System32\\wsl.exe");
  EXPECT_EQ(spec.args, (std::vector<std::string>{"-d", "Sallowfen", "-u", "sallowfen", "--cd", "~", "-e",
                                                 "/home/sallowfen/.local/bin/sallowfen", "mcp"}));
  EXPECT_TRUE(spec.env.empty());
}

TEST(McpSpecTest, LimaExecsTheToolThroughLimactlShell) {
  test::TempHome home;
  const std::filesystem::path data = "/data/app";
  const auto spec = mcp_spec_lima(data);
  const std::string script = "exec \"$HOME/.local/bin/sallowfen\" mcp";
  // $HOME is left for the guest shell to expand. exec replaces sh with the tool, so the tool's
  // standard input and output connect straight to the caller.
  ASSERT_EQ(script.size(), 37u);
  const std::string limactl = "/data/app/lima-" + pins::pins().lima.version + "/bin/limactl";
  const std::string lima_home = home.path().string() + "/.sallowfen-lima";
  EXPECT_EQ(spec.command, limactl);
  EXPECT_EQ(spec.args, (std::vector<std::string>{"shell", "--workdir", "/", "sallowfen", "sh", "-c", script}));
  EXPECT_EQ(spec.env, (Env{{"LIMA_HOME", lima_home}}));
}

}  // namespace
}  // namespace sf::host
