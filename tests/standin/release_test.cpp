// The release fixture as the integration tests use it: with the server running and the test's
// .curlrc written, the program's installer script (built here from the stand-in pins) installs
// the stand-in tool, and the server's faults make it fail before anything is installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/standin.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace sf::test {
namespace {
namespace fs = std::filesystem;

std::string installer_script() {
  auto pins = nlohmann::json::parse(read_file(standin_dir() / "pins.json"));
  std::string url = pins.at("sallowfen").at("installer").get<std::string>();
  std::string digest = pins.at("sallowfen").at("installerSha256").get<std::string>();
  return "set -eu\n"
         "t=$(mktemp -d)\n"
         "trap 'rm -rf \"$t\"' EXIT\n"
         "curl --proto '=https' --retry 5 --retry-all-errors --connect-timeout 15 -fsSL -o \"$t/install.sh\" '" +
         url + "'\n" + "printf '%s  %s\\n' '" + digest + "' \"$t/install.sh\" | sha256sum -c - >/dev/null\n" +
         "SALLOWFEN_NO_UP=1 sh \"$t/install.sh\"\n";
}

// Runs argv with the test's environment (its HOME); yields the exit code and standard output.
std::pair<int, std::string> run(std::vector<std::string> args) {
  fs::path out = make_temp_dir("sf-run") / "out";
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << argv[0];
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  std::string text = read_file(out);
  fs::remove_all(out.parent_path());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

bool requested(const ReleaseServer& server, const std::string& name) {
  for (const auto& line : server.requests())
    if (line.find("/" + name + " ") != std::string::npos) return true;
  return false;
}

TEST(ReleaseServer, InstallerScriptInstallsTheStandinTool) {
  TempHome home;
  ReleaseServer server(home.path());
  auto [code, out] = run({"sh", "-c", installer_script()});
  ASSERT_EQ(code, 0);
  fs::path tool = home.path() / ".local/bin/sallowfen";
  auto [vcode, version] = run({tool.string(), "--version"});
  EXPECT_EQ(vcode, 0);
  EXPECT_NE(version.find(standin_version()), std::string::npos) << version;
}

TEST(ReleaseServer, FaultsMakeTheScriptFailBeforeInstalling) {
  struct Case {
    const char* what;
    std::function<void(ReleaseServer&)> fault;
    bool reaches_tool;
  };
  const Case cases[] = {
      {"altered installer", [](ReleaseServer& s) { s.tamper_installer(); }, false},
      {"tool download fails", [](ReleaseServer& s) { s.fail_tool_download(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    ReleaseServer server(home.path());
    c.fault(server);
    EXPECT_NE(run({"sh", "-c", installer_script()}).first, 0);
    EXPECT_FALSE(fs::exists(home.path() / ".local/bin/sallowfen"));
    EXPECT_TRUE(requested(server, "install.sh"));
    EXPECT_EQ(requested(server, "sallowfen-linux-x86_64"), c.reaches_tool);
  }
}

TEST(ReleaseServer, FaultsCanBeGivenAtStart) {
  TempHome home;
  ReleaseServer server(home.path(), {.tamper_installer = true});
  EXPECT_NE(run({"sh", "-c", installer_script()}).first, 0);
  EXPECT_FALSE(fs::exists(home.path() / ".local/bin"));
}

TEST(StandinTool, InstalledCopyRuns) {
  TempHome home;
  install_standin_tool(home.path());
  fs::path tool = home.path() / ".local/bin/sallowfen";
  EXPECT_EQ(fs::status(tool).permissions() & fs::perms::all, fs::perms(0755));
  auto [code, version] = run({tool.string(), "--version"});
  EXPECT_EQ(code, 0);
  EXPECT_NE(version.find(standin_version()), std::string::npos) << version;
}

TEST(StandinTool, SwitchesAreReplacedWhole) {
  TempHome home;
  set_standin_switches(home.path(), R"({"a": 1, "b": [2, 3]})");
  set_standin_switches(home.path(), R"({"c": true})");
  EXPECT_EQ(read_file(home.path() / ".sallowfen-standin/switches.json"), R"({"c": true})");
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path() / ".sallowfen-standin"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace sf::test
