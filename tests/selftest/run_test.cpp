// The built program run as a child in a temporary HOME, against the stand-in service and its
// release server: the command line, a whole self-test, and the stand-in's fault switches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/agent_standins.hpp"
#include "support/standin.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

// posix_spawn is given the test process's environment, including any changes made by setenv or
// EnvScope before the call.
extern char** environ;

namespace sf::test {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

struct Outcome {
  int status = -1;  // the exit code; -1 when the program did not exit on its own
  // Everything the program wrote to standard error, read back from the file after it ended.
  std::string err;
};

// A generous bound, under the test's own time limit: a run that outlasts it is killed, reaped and
// reported.
constexpr auto run_limit = 280s;

// Sent to the program once `when` holds, given what it printed on standard error so far.
struct Interrupt {
  // It is called on each poll with the whole standard error so far, and it is dropped once the
  // signal has been sent, so the signal goes out only once.
  std::function<bool(const std::string& err)> when;
  int signal = SIGTERM;
};

// With `broken_stderr` the program's standard error is a pipe whose reader has already gone.
Outcome run_desktop(const std::vector<std::string>& args, const fs::path& cwd, bool broken_stderr = false,
                    std::optional<Interrupt> interrupt = std::nullopt) {
  // Standard error goes to a file in the working directory. The test then never has to drain a
  // pipe while it waits, and the interrupt condition can reread the file at any time.
  const fs::path err_file = cwd / ".desktop-stderr";
  std::vector<std::string> argv_text = {SF_DESKTOP_EXE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The argv pointers point into argv_text's strings, which must stay alive until posix_spawn
  // returns.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  int broken[2] = {-1, -1};
  if (broken_stderr) {
    // The read end is closed before the spawn, so every write the program makes to its standard
    // error meets a pipe that has no reader.
    if (::pipe2(broken, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    ::close(broken[0]);
    // dup2 clears close-on-exec on the new descriptor, so only descriptor 2 keeps the pipe in the
    // child.
    posix_spawn_file_actions_adddup2(&fa, broken[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // The child starts in cwd, so a relative report path such as "r.json" lands there. Closing every
  // descriptor from 3 up keeps the test's own descriptors out of the child.
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, SF_DESKTOP_EXE, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's copy of the write end is closed, leaving the child's as the only one.
  if (broken[1] >= 0) ::close(broken[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + std::string(SF_DESKTOP_EXE));

  Outcome run;
  int status = 0;
  // Polls every 50 ms for up to run_limit. waitpid with WNOHANG returns non-zero once the child
  // has ended, and it also does so on an error, which counts as ended too.
  const bool ended = test::wait_until(
      [&] {
        if (::waitpid(pid, &status, WNOHANG) != 0) return true;
        if (interrupt && interrupt->when(read_file(err_file))) {
          ::kill(pid, interrupt->signal);
          interrupt.reset();
        }
        return false;
      },
      run_limit, 50ms);
  // The overlong run is killed and reaped so that no zombie stays behind, and status -1 keeps
  // run.status at -1.
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "the program ran longer than the test allows and was killed";
    status = -1;
  }
  // Only a normal exit gives a code; a death by signal leaves status at -1.
  if (status != -1 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.err = read_file(err_file);
  // The stderr file is removed so that it does not stay in the working directory after the run.
  fs::remove(err_file);
  return run;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  // Splits at each '\n'. Empty lines in the middle are kept, and a final line without a newline is
  // kept too, so "a\n\nb\n" gives {"a", "", "b"}.
  for (auto lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The step or progress id of each "[self-test] " line.
std::vector<std::string> line_names(const std::string& err) {
  std::vector<std::string> names;
  for (const std::string& line : split_lines(err)) {
    if (!line.starts_with("[self-test] ")) continue;
    // 12 is the length of "[self-test] ", and the name runs up to the first ": ". For example,
    // "[self-test] sandbox created: 0 ms {}" gives "sandbox created".
    names.push_back(line.substr(12, line.find(": ") - 12));
  }
  return names;
}

std::vector<std::string> keys(const json& object) {
  std::vector<std::string> out;
  // ordered_json iterates in insertion order, so this is the key order of the written report.
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

std::vector<std::string> step_names(const json& report) {
  std::vector<std::string> out;
  for (const auto& step : report.at("steps")) out.push_back(step.at("step"));
  return out;
}

std::string slurp_trimmed(const fs::path& p) {
  std::string s = read_file(p);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

bool alive(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the last ')', because the command name in parentheses may itself
  // contain ')'. A zombie (Z), a dead process (X) or an unreadable stat all count as not alive.
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z' && stat[paren + 2] != 'X';
}

// Live processes whose environment has this HOME: what the program (and what it started) runs.
// The test itself and the release server also have it and are left out.
std::vector<pid_t> processes_of(const fs::path& home) {
  const std::string entry = "HOME=" + home.string();
  std::vector<pid_t> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Only the numeric entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == ::getpid() || !alive(pid)) continue;
    const std::string environment = read_file(e.path() / "environ");
    // environ holds NUL-separated entries. The entry must end at a NUL or at the end of the data,
    // so HOME=/tmp/a does not match HOME=/tmp/ab.
    if (environment.find(entry + '\0') == std::string::npos && !environment.ends_with(entry)) continue;
    if (read_file(e.path() / "cmdline").find("release/server.py") != std::string::npos) continue;
    found.push_back(pid);
  }
  return found;
}

// Waits a bounded while for the processes of `home` to end; what is left is named.
std::string leftovers(const fs::path& home) {
  std::vector<pid_t> left;
  // Rescans every 100 ms for up to 60 s, and `left` keeps the last scan's result.
  test::wait_until([&] { return (left = processes_of(home)).empty(); }, 60s, 100ms);
  std::string out;
  for (pid_t pid : left) {
    std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    // cmdline separates the arguments with NULs, which become spaces here for a readable message.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    out += std::to_string(pid) + ": " + cmdline + "\n";
  }
  return out;
}

class DesktopProgram : public testing::Test {
 protected:
  ~DesktopProgram() override {
    // A failed run leaves the service it launched running, as it should; the test ends it.
    for (pid_t pid : processes_of(home_.path())) ::kill(pid, SIGKILL);
    // Waits for the killed processes to disappear; the list of names it returns is not used here.
    leftovers(home_.path());
  }

  fs::path home() const { return home_.path(); }
  fs::path data_dir() const { return home() / ".local/share/dev.sallowfen.desktop"; }
  fs::path sallowfen_config() const { return home() / ".config/sallowfen"; }

  json read_report(const std::string& name) const {
    // read_report is only used for reports the program wrote into HOME.
    const std::string text = read_file(home() / name);
    EXPECT_FALSE(text.empty()) << "no report " << name;
    EXPECT_FALSE(text.ends_with("\n"));
    const json report = json::parse(text);
    // Dumping the parsed report with a two-space indent must give back exactly the file's text,
    // which also checks its key order and spacing.
    EXPECT_EQ(report.dump(2), text) << "the report is not in the two-space layout";
    return report;
  }

  // "METHOD path" of every request the stand-in service logged (with its request_log switch on).
  std::vector<std::string> service_requests() const {
    // One "METHOD path" per line of the log.
    return split_lines(read_file(home() / ".sallowfen-standin/requests.log"));
  }

  // The sandboxes the stand-in service still has.
  json sandboxes_left() const {
    return json::parse(read_file(home() / ".local/share/sallowfen-standin/state.json")).at("sandboxes");
  }

  TempHome home_;
};

// ---- the command line ----

TEST_F(DesktopProgram, WithoutSelfTestItIsTheDesktopMode) {
  // None of these asks for a self-test: "--self-test=r.json" as one argument is not the self-test
  // option. Each case is expected to end with status 101 and the desktop mode's first line.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--agent", "claude-code"}, {"--agent", "Bogus"}, {"--self-test=r.json"}};
  for (const auto& args : cases) {
    const Outcome run = run_desktop(args, home());
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(run.status, 101);
    EXPECT_TRUE(run.err.starts_with("Sallowfen Desktop starts: ")) << run.err;
  }
  // None of the runs created the data directory.
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(DesktopProgram, UnknownAgentStopsBeforeAnythingIsCreated) {
  // An unknown agent is rejected before the data directory or the report is made.
  const Outcome run = run_desktop({"--self-test", "r.json", "--agent", "Cursor"}, home());
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.err, "unknown agent Cursor\n");
  EXPECT_FALSE(fs::exists(data_dir()));
  EXPECT_FALSE(fs::exists(home() / "r.json"));
}

TEST_F(DesktopProgram, DataDirectoryThatCannotBeMadeStopsTheProgram) {
  write_file(home() / "not-a-folder", "");
  ::setenv("XDG_DATA_HOME", (home() / "not-a-folder").c_str(), 1);
  const Outcome run = run_desktop({"--self-test", "r.json"}, home());
  EXPECT_EQ(run.status, 101);
  EXPECT_TRUE(run.err.starts_with("the app's data directory: ")) << run.err;
  EXPECT_FALSE(fs::exists(home() / "r.json"));
}

// ---- whole runs ----

TEST_F(DesktopProgram, FreshHomeRunsEveryStepAndStopsWhatItLaunched) {
  // A fresh HOME has no tool, so the release server supplies the one that the run installs.
  ReleaseServer release(home());
  const Outcome run = run_desktop({"--self-test", "r.json"}, home());
  ASSERT_EQ(run.status, 0) << run.err;
  // prepare, check, install, start and ready are progress lines only. The report's steps begin at
  // "sallowfen running", as step_names below shows.
  EXPECT_EQ(line_names(run.err),
            (std::vector<std::string>{"prepare", "check", "install", "start", "ready", "sallowfen running", "doctor",
                                      "sandbox created", "shell", "preview", "sandbox deleted"}))
      << run.err;

  const json report = read_report("r.json");
  EXPECT_EQ(keys(report),
            (std::vector<std::string>{"platform", "arch", "layer", "steps", "launchToShellMs", "ok", "totalMs"}));
  EXPECT_EQ(report["platform"], "linux");
  EXPECT_EQ(report["layer"], "native");
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(step_names(report), (std::vector<std::string>{"sallowfen running", "doctor", "sandbox created", "shell",
                                                          "preview", "sandbox deleted"}));
  // client.json holds the URL the service was started with, and the first step's detail must
  // repeat it.
  const json credentials = json::parse(read_file(sallowfen_config() / "client.json"));
  json running = json::object();
  running["installedNow"] = true;
  running["supervised"] = true;
  running["url"] = credentials["url"];
  EXPECT_EQ(report["steps"][0]["detail"], running);
  EXPECT_EQ(report["steps"][2]["detail"]["state"], "running");
  // The shell's answer line, not the echo of the typed command.
  const std::string shell = report["steps"][3]["detail"];
  // The typed command computes $((6*7)), so the answer line ends in 42 and the expression itself
  // appears only in the echo.
  EXPECT_TRUE(shell.ends_with("sallowfen-42")) << shell;
  EXPECT_EQ(shell.find("$((6*7))"), std::string::npos) << shell;
  // The preview URL is served under the service's own URL.
  EXPECT_TRUE(report["steps"][4]["detail"]["url"].get<std::string>().starts_with(credentials["url"].get<std::string>()));

  EXPECT_EQ(sandboxes_left(), json::array());
  // up.pid names the service this run launched; since the run launched it, the run must also have
  // stopped it.
  const pid_t service = std::stoi(slurp_trimmed(sallowfen_config() / "up.pid"));
  EXPECT_FALSE(alive(service)) << "the service the run launched is still running";
  EXPECT_EQ(leftovers(home()), "");
}

TEST_F(DesktopProgram, RunningServiceIsUsedAndLeftRunning) {
  // The tool is installed directly and no release server runs, so any attempt to install would
  // fail.
  install_standin_tool(home());
  // Loopback service traffic never goes through a proxy.
  EnvScope env;
  // Every proxy points at port 1 on loopback, so any request that went through a proxy would fail
  // the run.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) env.set(name, "http://127.0.0.1:1");
  // A data directory that is the user's link to a folder of their own is used as it is.
  fs::create_directories(home() / "elsewhere/data");
  fs::create_directories(data_dir().parent_path());
  // The data directory is a link to a folder under HOME, and the check at the end shows that the
  // run left it a link.
  fs::create_symlink(home() / "elsewhere/data", data_dir());
  pid_t service = -1;
  const std::string tool = (home() / ".local/bin/sallowfen").string();
  const char* argv[] = {tool.c_str(), "up", nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The test starts the service itself with "sallowfen up", so the run finds it already running.
  ASSERT_EQ(posix_spawn(&service, tool.c_str(), &fa, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // client.json appearing is taken as the sign that the service is up. The wait's result is not
  // checked, so a slow start fails in the run instead.
  test::wait_until([&] { return fs::exists(sallowfen_config() / "client.json"); }, 60s, 50ms);

  const Outcome run = run_desktop({"--self-test", "r.json"}, home());
  EXPECT_EQ(run.status, 0) << run.err;
  // With the service already up there is no install and no start step.
  EXPECT_EQ(line_names(run.err),
            (std::vector<std::string>{"prepare", "check", "ready", "sallowfen running", "doctor", "sandbox created",
                                      "shell", "preview", "sandbox deleted"}))
      << run.err;
  const json report = read_report("r.json");
  EXPECT_EQ(report["steps"][0]["detail"]["installedNow"], false);
  EXPECT_EQ(report["steps"][0]["detail"]["supervised"], false);
  // waitpid with WNOHANG returns 0 only while the child still runs.
  EXPECT_EQ(::waitpid(service, nullptr, WNOHANG), 0) << "the service the run did not start was stopped";
  EXPECT_TRUE(fs::is_symlink(data_dir()));

  // A report that cannot be written does not change the outcome.
  const Outcome unwritable = run_desktop({"--self-test", "missing/r.json"}, home());
  EXPECT_EQ(unwritable.status, 0) << unwritable.err;
  EXPECT_FALSE(fs::exists(home() / "missing"));
  // Nor one in a folder that cannot be written (for root, one of a file system that takes no files).
  fs::create_directory(home() / "read-only");
  fs::permissions(home() / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path read_only = ::geteuid() == 0 ? fs::path("/proc") : home() / "read-only";
  const Outcome unwritable_folder = run_desktop({"--self-test", (read_only / "r.json").string()}, home());
  EXPECT_EQ(unwritable_folder.status, 0) << unwritable_folder.err;
  fs::permissions(home() / "read-only", fs::perms::owner_all);

  // Nor does a standard error that nobody reads.
  const Outcome unheard = run_desktop({"--self-test", "unheard.json"}, home(), true);
  EXPECT_EQ(unheard.status, 0);
  EXPECT_EQ(read_report("unheard.json")["ok"], true);

  ::kill(service, SIGTERM);
  ::waitpid(service, nullptr, 0);
}

// ---- failures through the stand-in's switches ----

struct Fault {
  std::string name;
  // A JSON object given to set_standin_switches before the run.
  std::string switches;          // the stand-in service's fault switches
  bool tool_installed = true;    // else the run installs it from the release server
  bool release_fails = false;    // the release server answers 404 for the tool
  std::vector<std::string> extra_args;
  std::vector<std::string> steps;  // the steps that passed
  bool sandbox_deleted = true;     // after a step that found a sandbox
  // The expected error, given the report (ids and ports come from it).
  std::function<void(const std::string& error, const json& report)> check_error;
  // With the request_log switch: the requests the service received.
  std::function<void(const std::vector<std::string>& requests)> check_requests = {};
};

// gtest prints each parameter by its name alone.
void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

// The URL from the first step's detail, the "sallowfen running" step.
std::string service_url(const json& report) { return report["steps"][0]["detail"]["url"]; }

const std::vector<std::string> up_to_sandbox = {"sallowfen running", "doctor", "sandbox created"};
const std::vector<std::string> up_to_shell = {"sallowfen running", "doctor", "sandbox created", "shell"};

// Each entry fills Fault's fields in declaration order: name, switches, tool_installed,
// release_fails, extra_args, steps, sandbox_deleted, check_error and, for some, check_requests.
std::vector<Fault> faults() {
  return {
      {"token_fails", R"({"token_fails": true})", true, false, {}, up_to_sandbox, true,
       [](const std::string& error, const json& report) {
         const std::string id = report["steps"][2]["detail"]["id"];
         EXPECT_EQ(error, "POST /v1/sandboxes/" + id +
                              "/token: 500 Internal Server Error {\"error\": {\"code\": \"token_failed\", \"message\": "
                              "\"the token_fails switch is on\", \"details\": {\"sandboxId\": \"" +
                              id + "\"}}}");
       }},
      // Failed already in the creation answer: no poll and no delete.
      {"sandbox_fails", R"({"sandbox_fails": true, "request_log": true})", true, false, {},
       {"sallowfen running", "doctor"}, false,
       [](const std::string& error, const json&) {
         ASSERT_TRUE(error.starts_with("the sandbox failed: ")) << error;
         // 20 is the length of "the sandbox failed: ", and the rest must be the sandbox as compact
         // JSON.
         const json sandbox = json::parse(error.substr(20));
         EXPECT_EQ(sandbox.dump(), error.substr(20)) << "compact JSON";
         EXPECT_EQ(sandbox["state"], "failed");
         EXPECT_TRUE(sandbox["name"].get<std::string>().starts_with("desktop-self-test-"));
       },
       [](const std::vector<std::string>& requests) {
         for (const auto& request : requests) {
           EXPECT_FALSE(request.starts_with("GET /v1/sandboxes/")) << request;
           EXPECT_FALSE(request.starts_with("DELETE ")) << request;
         }
         EXPECT_NE(std::find(requests.begin(), requests.end(), "POST /v1/sandboxes"), requests.end());
       }},
      {"wait_answers_504", R"({"wait_answers_504": true})", true, false, {}, {"sallowfen running", "doctor"}, false,
       [](const std::string& error, const json&) {
         // The failure comes from polling the sandbox, so the error names that GET and the 504
         // answer.
         EXPECT_TRUE(error.starts_with("GET /v1/sandboxes/sb-")) << error;
         EXPECT_NE(error.find(": 504 Gateway Timeout {\"error\": {\"code\": \"gateway_timeout\", \"message\": \"the "
                              "wait_answers_504 switch is on\""),
                   std::string::npos)
             << error;
       }},
      // The checks' error wins over the delete's, and nothing is recorded as deleted.
      {"token_and_delete_fail", R"({"token_fails": true, "delete_fails": true, "request_log": true})", true, false,
       {}, up_to_sandbox, false,
       [](const std::string& error, const json& report) {
         const std::string id = report["steps"][2]["detail"]["id"];
         EXPECT_TRUE(error.starts_with("POST /v1/sandboxes/" + id + "/token: 500 Internal Server Error")) << error;
       },
       [](const std::vector<std::string>& requests) {
         ASSERT_FALSE(requests.empty());
         // The delete failed and its error is not reported, but it was still the last request
         // sent.
         EXPECT_TRUE(requests.back().starts_with("DELETE /v1/sandboxes/sb-")) << "the delete was still sent";
       }},
      {"expose_without_url", R"({"expose_without_url": true})", true, false, {}, up_to_shell, true,
       [](const std::string& error, const json&) { EXPECT_EQ(error, R"(expose answered {"port":8080})"); }},
      {"preview_never_serves", R"({"preview_never_serves": true})", true, false, {}, up_to_shell, true,
       [](const std::string& error, const json& report) {
         // The preview error gives the URL it polled, the last answer and the server process's
         // description and output.
         const std::string start = "the preview at " + service_url(report) + "/_sallowfen/preview/";
         EXPECT_TRUE(error.starts_with(start)) << error;
         EXPECT_NE(error.find("/ never served the page; it last answered 502 Bad Gateway {\"error\": {\"code\": "
                              "\"preview_unavailable\", \"message\": \"the preview_never_serves switch is on\", "
                              "\"details\": null}}; server process {"),
                   std::string::npos)
             << error;
         EXPECT_NE(error.find("}; its output "), std::string::npos) << error;
       }},
      {"terminal_no_subprotocol", R"({"terminal_no_subprotocol": true})", true, false, {}, up_to_sandbox, true,
       [](const std::string& error, const json& report) {
         EXPECT_EQ(error, "terminal ws" + service_url(report).substr(4) +
                              "/_sallowfen/terminal: the server chose no subprotocol");
       }},
      {"doctor_text", R"({"doctor_text": true})", true, false, {}, {"sallowfen running"}, false,
       [](const std::string& error, const json&) {
         // With doctor_text the doctor prints text, so JSON parsing fails at the first character.
         EXPECT_EQ(error,
                   "sallowfen doctor --json printed no JSON: parse error at line 1, column 1: syntax error while "
                   "parsing value - invalid literal");
       }},
      {"tool_missing_and_installer_failing", "{}", false, true, {}, {}, false,
       [](const std::string& error, const json&) {
         // Curl's exit code 22 comes from the release server's 404 for the tool.
         EXPECT_EQ(error,
                   "installing sallowfen failed (exit code: 22): curl: (22) The requested URL returned error: 404");
       }},
  };
}

class FaultRun : public DesktopProgram, public testing::WithParamInterface<Fault> {};

TEST_P(FaultRun, FailsWithItsTextAndKeepsThePassedSteps) {
  const Fault& fault = GetParam();
  std::optional<ReleaseServer> release;
  // Either the tool is there from the start, or the run has to install it from a release server
  // that may be told to fail.
  if (fault.tool_installed)
    install_standin_tool(home());
  else
    release.emplace(home(), ReleaseFaults{.fail_tool_download = fault.release_fails});
  set_standin_switches(home(), fault.switches);

  std::vector<std::string> args = {"--self-test", "r.json"};
  args.insert(args.end(), fault.extra_args.begin(), fault.extra_args.end());
  const Outcome run = run_desktop(args, home());
  // A self-test that fails ends with status 1.
  EXPECT_EQ(run.status, 1) << run.err;

  const json report = read_report("r.json");
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(step_names(report), fault.steps);
  std::vector<std::string> expected_keys = {"platform", "arch", "layer", "steps", "ok", "totalMs", "error"};
  // launchToShellMs appears only when the shell step passed, and it sits right after "steps".
  if (std::find(fault.steps.begin(), fault.steps.end(), "shell") != fault.steps.end())
    expected_keys.insert(expected_keys.begin() + 4, "launchToShellMs");
  EXPECT_EQ(keys(report), expected_keys);
  fault.check_error(report["error"], report);
  // Only runs that found a sandbox and recorded its deletion check that none is left.
  if (fault.sandbox_deleted) {
    EXPECT_EQ(sandboxes_left(), json::array());
  }
  // check_requests is empty unless the case sets it, and it reads the log that the request_log
  // switch enables.
  if (fault.check_requests) fault.check_requests(service_requests());
  // The error goes only into the report; no "[self-test] error" line is printed.
  EXPECT_EQ(run.err.find("[self-test] error"), std::string::npos) << "the error is not printed";
}

INSTANTIATE_TEST_SUITE_P(StandinSwitches, FaultRun, testing::ValuesIn(faults()),
                         [](const testing::TestParamInfo<Fault>& param) { return param.param.name; });

// ---- the agent checks, against the stand-ins of the agent tools' programs ----

struct AgentRun {
  std::string agent;
  std::vector<std::string> standins;  // installed first on PATH
  std::string modes;                  // the stand-ins' mode file
  std::vector<std::string> agent_steps;
  std::string error;  // "" when the run passes; "{home}" stands for HOME
};

void PrintTo(const AgentRun& run, std::ostream* os) { *os << run.agent; }

// The parameter's first element names the test instance, and the second element describes the run.
class AgentChecks : public DesktopProgram, public testing::WithParamInterface<std::pair<std::string, AgentRun>> {};

const std::vector<std::string> all_standins = {"claude", "code", "codex", "xdg-open"};

TEST_P(AgentChecks, RecordTheRegistrationOrFailWithItsText) {
  const AgentRun& expected = GetParam().second;
  install_standin_tool(home());
  // The agent programs named in `standins` are installed first on PATH, and the mode file sets how
  // each of them answers.
  install_agent_standins(home(), expected.standins);
  set_agent_modes(home(), expected.modes);

  const Outcome run = run_desktop({"--self-test", "r.json", "--agent", expected.agent}, home());
  const json report = read_report("r.json");
  // The agent steps follow the five sandbox steps, and "sandbox deleted" is recorded only when the
  // run passes. The sandbox list is still expected to be empty either way.
  std::vector<std::string> steps = {"sallowfen running", "doctor", "sandbox created", "shell", "preview"};
  steps.insert(steps.end(), expected.agent_steps.begin(), expected.agent_steps.end());
  if (expected.error.empty()) steps.push_back("sandbox deleted");
  EXPECT_EQ(step_names(report), steps) << run.err;
  EXPECT_EQ(sandboxes_left(), json::array());

  std::string error = expected.error;
  // Every "{home}" in the expected error is replaced by the test's HOME path.
  for (auto at = error.find("{home}"); at != std::string::npos; at = error.find("{home}")) error.replace(at, 6, home().string());
  if (error.empty()) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(report["ok"], true);
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(report["error"], error);
  }
  // The sixth step, "agent connected", has exactly the keys agent and server. The server is the
  // installed tool run as "sallowfen mcp" with an empty env.
  if (!expected.agent_steps.empty()) {
    const json& connected = report["steps"][5];
    json server = json::object();
    server["command"] = home().string() + "/.local/bin/sallowfen";
    server["args"] = json::array({"mcp"});
    server["env"] = json::array();
    EXPECT_EQ(connected["detail"]["server"], server);
    EXPECT_EQ(keys(connected["detail"]), (std::vector<std::string>{"agent", "server"}));
  }
  // Only claude-code has a second agent step, and its detail is the sallowfen line of "claude mcp
  // list".
  if (expected.agent_steps.size() == 2) {
    EXPECT_EQ(report["steps"][6]["detail"],
              "sallowfen: " + home().string() + "/.local/bin/sallowfen mcp - \u2713 Connected");
  }
  // The self-test never opens Cursor's link.
  for (const auto& call : agent_calls(home())) EXPECT_NE(call.front(), "xdg-open");
}

INSTANTIATE_TEST_SUITE_P(
    Agents, AgentChecks,
    testing::Values(
        std::pair{"claude_code", AgentRun{"claude-code", all_standins, "{}", {"agent connected", "agent reaches sallowfen"}, ""}},
        std::pair{"claude_desktop", AgentRun{"claude-desktop", all_standins, "{}", {"agent connected"}, ""}},
        std::pair{"vs_code", AgentRun{"vs-code", all_standins, "{}", {"agent connected"}, ""}},
        std::pair{"codex", AgentRun{"codex", all_standins, "{}", {"agent connected"}, ""}},
        std::pair{"cursor", AgentRun{"cursor", all_standins, "{}", {}, "Cursor reads NotFound after connecting"}},
        std::pair{"chatgpt", AgentRun{"chatgpt", all_standins, "{}", {},
                                      "ChatGPT reaches only a public HTTPS MCP server; this machine's sallowfen is on loopback"}},
        std::pair{"claude_code_missing", AgentRun{"claude-code", {}, "{}", {}, "claude is not on this machine"}},
        std::pair{"claude_code_not_reached",
                  AgentRun{"claude-code", all_standins,
                           R"({"claude list": {"stdout": "sallowfen: x - \u2717 Failed to connect\n", "stderr": "warn\n", "exit": 1}})",
                           {"agent connected"}, "claude mcp list: sallowfen: x - \u2717 Failed to connect\nwarn\n"}},
        std::pair{"codex_add_fails",
                  AgentRun{"codex", all_standins, R"({"codex add": {"skip": true, "stderr": "denied\n", "exit": 1}})", {},
                           "{home}/agent-bin/codex mcp failed: denied\n"}}),
    [](const testing::TestParamInfo<std::pair<std::string, AgentRun>>& param) { return param.param.first; });

// ---- asked to stop ----

TEST_F(DesktopProgram, ASignalStopsTheRunAndUndoesWhatItMade) {
  struct Case {
    std::string what;
    std::string switches;
    Interrupt interrupt;
    std::vector<std::string> steps;
  };
  // The service launched by a run writes its pid here.
  const fs::path up_pid = sallowfen_config() / "up.pid";
  const Case cases[] = {
      // The service runs but never gets ready: the launcher is still the bring-up's own.
      {"during the bring-up", R"({"slow_ready": 600})",
       {[&](const std::string&) { return fs::exists(up_pid); }, SIGINT}, {}},
      // The preview never serves: a sandbox exists and the launcher is the run's.
      {"during the sandbox checks", R"({"preview_never_serves": true})",
       {[](const std::string& err) { return err.find("\n[self-test] shell: ") != std::string::npos; }, SIGTERM},
       up_to_shell},
  };
  install_standin_tool(home());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A pid file left by the previous case would otherwise fire the first case's condition at
    // once.
    fs::remove(up_pid);
    set_standin_switches(home(), c.switches);
    const Outcome run = run_desktop({"--self-test", "r.json"}, home(), false, c.interrupt);
    EXPECT_EQ(run.status, 1) << run.err;
    const json report = read_report("r.json");
    EXPECT_EQ(report["ok"], false);
    // The report's error names the signal the test sent.
    EXPECT_EQ(report["error"], std::string("the self-test was stopped by ") +
                                   (c.interrupt.signal == SIGINT ? "SIGINT" : "SIGTERM"));
    EXPECT_EQ(step_names(report), c.steps);
    // Only the case that got as far as a sandbox checks that the sandbox was deleted.
    if (!c.steps.empty()) {
      EXPECT_EQ(sandboxes_left(), json::array());
    }
    // In both cases the service that the run launched must be stopped and no process of this HOME
    // may remain.
    const pid_t service = std::stoi(slurp_trimmed(sallowfen_config() / "up.pid"));
    EXPECT_FALSE(alive(service)) << "the service the run launched is still running";
    EXPECT_EQ(leftovers(home()), "");
  }
}

// ---- passing runs with unusual answers ----

TEST_F(DesktopProgram, ADoctorReportWithNullTiersAndAUrlEndingInSlashes) {
  install_standin_tool(home());
  // The doctor answers JSON whose tiers are null, and the client URL ends in "//". The request log
  // is on, so the paths can be checked.
  set_standin_switches(home(), R"({"doctor_json": {"tiers": null, "version": "x"}, "client_url_suffix": "//",
                                   "request_log": true})");
  const Outcome run = run_desktop({"--self-test", "r.json"}, home());
  ASSERT_EQ(run.status, 0) << run.err;
  const json report = read_report("r.json");
  // The step shows the url as the credentials gave it; the requests go to it without the slashes.
  const std::string url = report["steps"][0]["detail"]["url"];
  EXPECT_TRUE(url.ends_with("//")) << url;
  // With tiers null the doctor step's detail is null, and the run still passes.
  EXPECT_TRUE(report["steps"][1]["detail"].is_null()) << report["steps"][1];
  const auto requests = service_requests();
  ASSERT_FALSE(requests.empty());
  // Every logged path is free of "//", so the slashes at the end of the URL were not joined into
  // any request.
  for (const auto& request : requests) EXPECT_EQ(request.find("//"), std::string::npos) << request;
}

TEST_F(DesktopProgram, ADoctorReportThatIsAnArrayIsTheDetail) {
  install_standin_tool(home());
  set_standin_switches(home(), R"({"doctor_json": [1, "two"]})");
  const Outcome run = run_desktop({"--self-test", "r.json"}, home());
  ASSERT_EQ(run.status, 0) << run.err;
  // A doctor report that is an array is kept as the detail just as it was printed.
  EXPECT_EQ(read_report("r.json")["steps"][1]["detail"], json::parse(R"([1, "two"])"));
}

}  // namespace
}  // namespace sf::test
