// The whole bring-up of the lima host kind from nothing: the pinned Lima downloaded from the release
// server and unpacked, the machine made through the stand-in limactl, and the service installed and
// started inside it; then what agent tools are told to run for MCP reaches that same machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/bring_up.hpp"
#include "host/bring_up.hpp"
#include "host/lima/paths.hpp"
#include "host/lima/provision.hpp"
#include "host/lima/template.hpp"
#include "host/mcp_spec.hpp"
#include "host/seam.hpp"
#include "support/lima_standin.hpp"
#include "pins/pins.hpp"
#include "platform/process.hpp"
#include "support/standin.hpp"

namespace sf::host {
namespace {

namespace fs = std::filesystem;
using test::Step;

// Speaks one request to the MCP server that `launch` starts and yields its answer.
std::string ask_mcp(const McpServerSpec& launch, const std::string& request) {
  platform::Command cmd{.program = launch.command, .args = launch.args, .env = {}, .creation_flags = 0};
  for (const auto& [name, value] : launch.env) cmd.env[name] = value;
  auto spawned = platform::spawn(cmd, platform::Stdio::pipe(), platform::Stdio::pipe(), platform::Stdio::inherit());
  if (!spawned) return "spawn failed: " + spawned.error().message();
  const std::string line = request + "\n";
  if (::write(spawned->stdin_pipe.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return "write failed";
  spawned->stdin_pipe.reset();
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(spawned->stdout_pipe.get(), buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  test::run(platform::wait(spawned->child));
  return out;
}

TEST(LimaBringUpTest, FromNothingThroughTheStandIns) {
  test::TempHome home;
  test::Processes processes;
  const Host host{HostKind::lima, home.path() / ".local/share/dev.sallowfen.desktop"};
  test::LimaStandin lima(host.data_dir);
  // The guest's curl finds the release server through its .curlrc; the program's own download
  // reaches the fixture Lima release through the standard proxy variable.
  test::ReleaseServer server(lima.guest_home());
  const test::ScopedEnv proxy("http_proxy", server.proxy_url()), no_proxy("no_proxy", "127.0.0.1,localhost");
  test::ProgressLog progress;

  auto running = test::run(ensure_running(host, host.data_dir / up_log_name, progress.sink(),
                                          WaitPolicy{std::chrono::seconds(60), std::chrono::milliseconds(50)}));
  ASSERT_TRUE(running.ok()) << display(running.error());
  ASSERT_TRUE(running->launcher.has_value());
  processes.add(running->launcher->id());
  const auto service = test::service_pid(lima.guest_home() / ".config");
  ASSERT_TRUE(service.has_value());
  processes.add(*service);

  // Lima: downloaded with progress, unpacked through the staging folder, the archive removed.
  const std::string version = pins::pins().lima.version;
  std::vector<std::string> expected_ids = {"prepare"};
  for (const auto& s : progress.steps)
    if (s.step == "download") expected_ids.push_back("download");
  for (const char* id : {"vm", "check", "install", "start", "ready"}) expected_ids.push_back(id);
  EXPECT_EQ(progress.ids(), expected_ids);
  ASSERT_GE(expected_ids.size(), 7u) << "the fixture release is over 8 MiB, so its download reports progress";
  EXPECT_EQ(progress.steps[0], (Step{"prepare", "Getting Linux ready (lima)"}));
  EXPECT_EQ(progress.steps[1], (Step{"download", "Downloading Lima " + version}));
  EXPECT_TRUE(progress.counted);
  EXPECT_EQ(progress.steps[expected_ids.size() - 5],
            (Step{"vm", "Making the Linux VM (the first time downloads Ubuntu, about 600 MB)"}));
  bool downloaded = false;
  for (const auto& line : server.requests())
    downloaded |= line == "GET /releases/download/v" + test::standin_version() + "/lima-" + version +
                              "-Darwin-x86_64.tar.gz 200";
  EXPECT_TRUE(downloaded);
  EXPECT_TRUE(fs::exists(limactl_path(host.data_dir)));
  EXPECT_FALSE(fs::exists(lima_archive(host.data_dir)));
  EXPECT_FALSE(fs::exists(lima_staging_dir(host.data_dir)));

  // The machine: made from the template, then every guest command ran through limactl shell.
  EXPECT_EQ(test::read_file(host.data_dir / "sallowfen.yaml"), *vm_template());
  const auto calls = lima.calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0]["argv"], nlohmann::json({"list", "--format", "{{.Status}}", "sallowfen"}));
  EXPECT_EQ(calls[1]["argv"], nlohmann::json({"start", "--tty=false", "--name=sallowfen",
                                              (host.data_dir / "sallowfen.yaml").string()}));
  const std::string lima_home = lima_home_dir(host.data_dir).string();
  EXPECT_EQ(lima_home, (home.path() / ".sallowfen-lima").string());
  const nlohmann::json in_guest = {"shell", "--workdir", "/", "sallowfen", "sh", "-c"};
  for (std::size_t i = 2; i < calls.size(); ++i) {
    auto argv = calls[i]["argv"];
    argv.erase(argv.size() - 1);
    EXPECT_EQ(argv, in_guest);
  }
  for (const auto& call : calls) EXPECT_EQ(call["LIMA_HOME"], lima_home);
  EXPECT_TRUE(running->installed_now);
  EXPECT_TRUE(fs::exists(lima.guest_home() / ".local/bin/sallowfen"));

  // What an agent tool is told to run reaches the service in that same machine.
  const McpServerSpec spec = seam(host.kind).mcp_spec(host);
  EXPECT_EQ(spec.env, (std::vector<std::pair<std::string, std::string>>{{"LIMA_HOME", lima_home}}));
  const std::string answer = ask_mcp(
      spec, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_sandboxes","arguments":{}}})");
  const auto reply = nlohmann::json::parse(answer, nullptr, false);
  ASSERT_FALSE(reply.is_discarded()) << answer;
  EXPECT_EQ(reply["id"], 1);
  EXPECT_EQ(reply["result"]["isError"], false) << answer;
  EXPECT_EQ(lima.calls().back()["LIMA_HOME"], lima_home);

  // The next start finds everything in place: one status query and no progress from provisioning.
  test::ProgressLog again;
  fs::remove(lima.log_path());
  auto ready = test::run(ensure_running(host, host.data_dir / up_log_name, again.sink()));
  ASSERT_TRUE(ready.ok()) << display(ready.error());
  EXPECT_EQ(again.ids(), (std::vector<std::string>{"prepare", "check", "ready"}));
  EXPECT_EQ(lima.argvs().front(), nlohmann::json({"list", "--format", "{{.Status}}", "sallowfen"}));
  EXPECT_EQ(lima.argvs()[1][0], "shell");
}

}  // namespace
}  // namespace sf::host
