// The command surface, driven as the bridge drives it, with the windows and the main thread
// played by the test.
#include "desktop/commands.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agents/agents.hpp"
#include "app/app.hpp"
#include "pins/pins.hpp"
#include "platform/runtime.hpp"
#include "support/agent_standins.hpp"
#include "support/lock_holder.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace sf::desktop {
namespace {

using namespace shell;

// Harness plays the window on one thread. io serves as both the command executor and the blocking
// executor, and main_tasks is the main thread's queue. open holds the labels of open windows,
// starting with main, and created records each window asked for. Setting refuse_windows makes
// window creation fail with that text.
struct Harness {
  test::TempHome home;
  app::App app;
  boost::asio::io_context io;
  std::deque<std::function<void()>> main_tasks;
  std::set<std::string> open = {"main"};
  std::vector<WindowConfig> created;
  std::optional<std::string> refuse_windows;
  // The window creator marks the new label open, so the count and in-use lambdas see it when the
  // next label is picked.
  CommandContext ctx{app, io.get_executor(),
                     Windows{[this] { return open.size(); }, [this](const std::string& l) { return open.contains(l); },
                             [this](const WindowConfig& c) -> Result<Unit, std::string> {
                               if (refuse_windows) return Err(*refuse_windows);
                               created.push_back(c);
                               open.insert(c.label);
                               return Unit{};
                             }},
                     {}};

  Harness() {
    app.host.kind = host::HostKind::native;
    // Blocking work goes to the same io, so a single io.run drives it too.
    ctx.blocking = io.get_executor();
  }

  MainPoster poster() {
    // Tasks are only queued here; they run when call drains main_tasks.
    return [this](std::function<void()> t) { main_tasks.push_back(std::move(t)); };
  }

  void connect(const std::string& url) {
    std::unique_lock lk(app.connection_lock);
    app.connection = host::Connection{url, "k"};
  }

  // Invokes the command and runs the tasks and the main thread until it has answered. Nothing
  // when the handler did not know the command.
  std::optional<Answer> call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    std::optional<Answer> answer;
    Invocation inv{command, std::move(args), Responder(poster(), [&answer](const Answer& a) { answer = a; }),
                   std::make_shared<PageLink>(), poster(), {}};
    if (!invoke_handler(ctx, inv)) return std::nullopt;
    while (!answer) {
      // io.run returns once it runs out of work and stays stopped, so restart is needed before
      // each further run.
      io.restart();
      io.run();
      // With io idle and nothing left for the main thread, no answer can still come. The loop ends
      // and call returns an empty answer.
      if (main_tasks.empty()) break;
      while (!main_tasks.empty()) {
        auto t = std::move(main_tasks.front());
        main_tasks.pop_front();
        t();
      }
    }
    return answer;
  }

  std::string rejection(const std::string& command, nlohmann::json args) {
    auto a = call(command, std::move(args));
    // The expectation fails, printing unhandled, if the command was unknown or never answered.
    EXPECT_TRUE(a && !a->ok) << command << " " << (a ? a->value : "unhandled");
    return a ? a->value : "";
  }
};

TEST(Commands, NamesAreExact) {
  Harness h;
  // Names must match exactly: another letter case, a trailing space, the empty name and a prefix
  // all count as unknown.
  for (const char* name : {"Host_Info", "host_info ", "HOST_INFO", "", "open_url", "plugin:host_info"}) {
    EXPECT_FALSE(h.call(name)) << name;
  }
}

TEST(Commands, HostInfoAnswersInKeyOrder) {
  Harness h;
  const auto version = pins::pins().sallowfen.version;
  for (auto [kind, layer] : {std::pair{host::HostKind::native, "native"}, {host::HostKind::lima, "lima"},
                             {host::HostKind::wsl, "wsl"}}) {
    h.app.host.kind = kind;
    auto a = h.call("host_info");
    ASSERT_TRUE(a && a->ok);
    // The keys come in the order os, arch, layer, sallowfen, app. layer follows the host kind, and
    // sallowfen is the pinned version.
    EXPECT_EQ(a->value, std::string(R"({"os":"linux","arch":"x86_64","layer":")") + layer + R"(","sallowfen":")" +
                            version + R"(","app":"0.1.3"})");
  }
}

TEST(Commands, McpServerFollowsTheHostKind) {
  Harness h;
  h.app.host.kind = host::HostKind::wsl;
  auto a = h.call("mcp_server");
  ASSERT_TRUE(a && a->ok);
  auto spec = nlohmann::ordered_json::parse(a->value);
  EXPECT_TRUE(spec["command"].get<std::string>().ends_with("wsl.exe"));
  EXPECT_EQ(spec["env"], nlohmann::ordered_json::array());
  // Reading the first two keys of the ordered parse checks that command comes before args.
  EXPECT_EQ(std::vector<std::string>({spec.begin().key(), std::next(spec.begin()).key()}),
            std::vector<std::string>({"command", "args"}));

  h.app.host.kind = host::HostKind::native;
  a = h.call("mcp_server");
  ASSERT_TRUE(a && a->ok);
  EXPECT_EQ(nlohmann::json::parse(a->value)["args"], nlohmann::json::array({"mcp"}));
}

TEST(Commands, ArgumentsAreCheckedBeforeAnythingRuns) {
  Harness h;
  // These are the texts of the bridge's argument readers, which say "an unsigned 64-bit integer"
  // where the request decoder says u64.
  EXPECT_EQ(h.rejection("api_abort", {{"id", -1}}),
            "invalid args `id` for command `api_abort`: invalid value: integer `-1`, expected an unsigned 64-bit integer");
  EXPECT_EQ(h.rejection("api_abort", {{"id", 1.5}}),
            "invalid args `id` for command `api_abort`: invalid type: floating point `1.5`, expected an unsigned "
            "64-bit integer");
  EXPECT_EQ(h.rejection("open_preview", {{"url", "http://127.0.0.1:1/"}}),
            "invalid args `title` for command `open_preview`: missing value");
  EXPECT_EQ(h.rejection("agent_connect", {{"id", 3}}),
            "invalid args `id` for command `agent_connect`: invalid type: integer, expected a string");
  EXPECT_TRUE(h.rejection("host_start", {{"onProgress", "x"}}).starts_with("invalid args `onProgress` for command `host_start`"));
  // This request lacks method, yet the refusal names onEvent, so the channel is checked before the
  // request's own fields.
  EXPECT_TRUE(h.rejection("api_fetch", {{"request", {{"id", 1}}}}).starts_with("invalid args `onEvent` for command `api_fetch`"));
}

TEST(Commands, TheFetchRequestIsReadAsTheBridgeReadsArguments) {
  // The request is read once, from the bridge's own reading of the message: the texts stay those of
  // the bridge's argument readers, the request's own fields read after its channel.
  Harness h;
  const nlohmann::json channel = {{"__sfChannel", 1}};
  const nlohmann::json headers = nlohmann::json::array({nlohmann::json::array({"a"})});
  struct Case {
    nlohmann::json args;
    std::string rejection;
  };
  // The first three cases are refused by the bridge's readers and the rest by the request decoder.
  // The decoder's texts keep their own wording, u64 included, under the same argument prefix.
  const Case cases[] = {
      {{{"onEvent", channel}}, "invalid args `request` for command `api_fetch`: missing value"},
      {{{"request", 5}, {"onEvent", channel}},
       "invalid args `request` for command `api_fetch`: invalid type: integer, expected a map"},
      {{{"request", {{"id", 1}}}, {"onEvent", 5}},
       "invalid args `onEvent` for command `api_fetch`: expected a channel reference {\"__sfChannel\": id}"},
      {{{"request", {{"id", 1}}}, {"onEvent", channel}},
       "invalid args `request` for command `api_fetch`: missing field `method`"},
      {{{"request", {{"id", "1"}, {"method", "GET"}, {"url", "u"}, {"headers", nlohmann::json::array()}}},
        {"onEvent", channel}},
       "invalid args `request` for command `api_fetch`: invalid type: string \"1\", expected u64"},
      {{{"request", {{"id", 1}, {"method", "GET"}, {"url", "u"}, {"headers", headers}}}, {"onEvent", channel}},
       "invalid args `request` for command `api_fetch`: invalid length 1, expected a tuple of size 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.rejection("api_fetch", c.args), c.rejection) << c.args.dump();
}

// Without a stored connection there is no origin to compare with, so the preview is refused and no
// window is made.
TEST(Commands, OpenPreviewNeedsTheRunningService) {
  Harness h;
  EXPECT_EQ(h.rejection("open_preview", {{"url", "http://127.0.0.1:4242/"}, {"title", "t"}}),
            "sallowfen is not running yet");
  EXPECT_TRUE(h.created.empty());
}

TEST(Commands, OpenPreviewOpensOnlyTheServicesOwnOrigin) {
  Harness h;
  h.connect("http://127.0.0.1:4242");
  // Each URL differs from the stored origin in port, scheme or host. The host name localhost is
  // not taken as equal to the address.
  const std::vector<std::string> refused = {
      "http://127.0.0.1:4243/",
      "https://127.0.0.1:4242/",
      "http://localhost:4242/",
      "HTTP://evil.example:4242/",
  };
  for (const auto& url : refused) {
    EXPECT_EQ(h.rejection("open_preview", {{"url", url}, {"title", "t"}}), url + " is not this machine's sallowfen");
  }
  // A relative path cannot be parsed on its own, and the parser's text becomes the answer.
  EXPECT_EQ(h.rejection("open_preview", {{"url", "/_sallowfen/preview/x/"}, {"title", "t"}}),
            "relative URL without a base");
  EXPECT_TRUE(h.created.empty());

  // An allowed URL opens one window with the given title, label preview-1 and size 1100 by 760,
  // and the command answers null.
  auto a = h.call("open_preview", {{"url", "http://127.0.0.1:4242/_sallowfen/preview/sb/?a=1"}, {"title", "web · sb"}});
  ASSERT_TRUE(a && a->ok);
  EXPECT_EQ(a->value, "null");
  ASSERT_EQ(h.created.size(), 1u);
  const auto& w = h.created[0];
  EXPECT_EQ(w.label, "preview-1");
  EXPECT_EQ(w.title, "web · sb");
  EXPECT_EQ(w.url, "http://127.0.0.1:4242/_sallowfen/preview/sb/?a=1");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1100, 760));
  EXPECT_FALSE(w.url.starts_with("sallowfen:"));  // loaded as an external address, without the bridge
}

TEST(Commands, PreviewLabelsCountTheOpenWindows) {
  Harness h;
  h.connect("http://127.0.0.1:4242");
  const nlohmann::json args = {{"url", "http://127.0.0.1:4242/"}, {"title", "t"}};
  // With main open, the count is 1, giving preview-1. With preview-1 open too, it is 2, giving
  // preview-2.
  ASSERT_TRUE(h.call("open_preview", args)->ok);
  ASSERT_TRUE(h.call("open_preview", args)->ok);
  EXPECT_EQ(h.created[0].label, "preview-1");
  EXPECT_EQ(h.created[1].label, "preview-2");

  // preview-1 closed while preview-2 stays: the count names a label in use, so the next free one.
  h.open.erase("preview-1");
  ASSERT_TRUE(h.call("open_preview", args)->ok);
  EXPECT_EQ(h.created[2].label, "preview-3");

  h.refuse_windows = "the display went away";
  // The window creator's text is passed on unchanged.
  EXPECT_EQ(h.rejection("open_preview", args), "the display went away");
}

// preview_label starts at the number it is given and goes up past labels in use. From 2, with
// preview-2 and preview-3 taken, it gives preview-4; 0 gives preview-0 when that label is free.
TEST(Commands, PreviewLabelRule) {
  std::set<std::string> used = {"main"};
  auto in_use = [&](const std::string& l) { return used.contains(l); };
  EXPECT_EQ(preview_label(1, in_use), "preview-1");
  used = {"main", "preview-2", "preview-3"};
  EXPECT_EQ(preview_label(2, in_use), "preview-4");
  EXPECT_EQ(preview_label(0, in_use), "preview-0");
}

TEST(Commands, TheProxyCommandsReachTheProxy) {
  Harness h;
  const nlohmann::json request = {{"id", 1}, {"method", "GET"}, {"url", "http://127.0.0.1:1/v1/project"},
                                  {"headers", nlohmann::json::array()}, {"body", nullptr}};
  // The request is well formed, so the refusal comes from the missing connection.
  EXPECT_EQ(h.rejection("api_fetch", {{"request", request}, {"onEvent", {{"__sfChannel", 1}}}}),
            "sallowfen is not running yet");
  // Aborting an id that was never fetched answers null, and so does the same abort a second time.
  for (int i = 0; i < 2; ++i) {
    auto a = h.call("api_abort", {{"id", 42}});
    ASSERT_TRUE(a && a->ok);
    EXPECT_EQ(a->value, "null");
  }
}

TEST(Commands, AgentCommands) {
  Harness h;
  test::install_agent_standins(h.home.path());

  auto list = h.call("agents_list");
  ASSERT_TRUE(list && list->ok) << (list ? list->value : "");
  const auto rows = nlohmann::ordered_json::parse(list->value);
  // agents_list gives six rows. The first row is checked whole, with its keys in order.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].dump(), R"({"agent":"claude-code","name":"Claude Code","state":"found","how":"claude mcp add"})");

  for (const char* command : {"agent_connect", "agent_disconnect"}) {
    // An id in another case, one with an underscore, and the empty id are all unknown, and none of
    // them reaches a tool.
    for (const char* id : {"Cursor", "claude_code", ""}) EXPECT_EQ(h.rejection(command, {{"id", id}}), "unknown agent");
  }
  EXPECT_TRUE(test::agent_calls(h.home.path()).empty());

  // The host's kind picks how the MCP server is launched.
  auto connected = h.call("agent_connect", {{"id", "claude-code"}});
  ASSERT_TRUE(connected && connected->ok) << (connected ? connected->value : "");
  EXPECT_EQ(connected->value, R"({"state":"connected","open":null,"restart":false})");
  // For the native kind, the server is the sallowfen binary under the home, added at user scope.
  EXPECT_EQ(test::agent_calls(h.home.path()).back(),
            (std::vector<std::string>{"claude", "mcp", "add", "sallowfen", "--scope", "user", "--",
                                      h.home.path().string() + "/.local/bin/sallowfen", "mcp"}));

  // Cursor's link is opened by the command and handed to the page.
  auto cursor = h.call("agent_connect", {{"id", "cursor"}});
  ASSERT_TRUE(cursor && cursor->ok) << (cursor ? cursor->value : "");
  const auto outcome = nlohmann::ordered_json::parse(cursor->value);
  // This agent reports not-found, yet its connect succeeds: the answer holds the deep link, and
  // the opener is called with it.
  EXPECT_EQ(outcome["state"], "not-found");
  EXPECT_TRUE(outcome["open"].get<std::string>().starts_with("cursor://anysphere.cursor-deeplink/mcp/install?name=sallowfen&config="));
  EXPECT_EQ(test::agent_calls(h.home.path()).back(), (std::vector<std::string>{"xdg-open", outcome["open"]}));

  test::set_agent_modes(h.home.path(), R"({"xdg-open open": {"exit": 3, "stderr": "no handler for cursor:\n"}})");
  // What the opener says is not read: it has null streams, which the program it starts keeps.
  EXPECT_EQ(h.rejection("agent_connect", {{"id", "cursor"}}), "xdg-open failed (exit code: 3)");
  // An agent that needs a public server cannot be connected. Disconnecting it still succeeds and
  // answers needs-remote.
  EXPECT_EQ(h.rejection("agent_connect", {{"id", "chatgpt"}}),
            "ChatGPT reaches only a public HTTPS MCP server; this machine's sallowfen is on loopback");

  auto chatgpt = h.call("agent_disconnect", {{"id", "chatgpt"}});
  ASSERT_TRUE(chatgpt && chatgpt->ok);
  EXPECT_EQ(chatgpt->value, R"("needs-remote")");
  auto removed = h.call("agent_disconnect", {{"id", "claude-code"}});
  ASSERT_TRUE(removed && removed->ok) << (removed ? removed->value : "");
  EXPECT_EQ(removed->value, R"("found")");
  // A second disconnect fails, and the answer gives the tool's path followed by its stderr.
  EXPECT_EQ(h.rejection("agent_disconnect", {{"id", "claude-code"}}),
            (h.home.path() / "agent-bin/claude").string() +
                " mcp failed: No user-scoped MCP server found with name: sallowfen\n");
}

// The commands on a runtime with threads of their own, as the window runs them, with the main thread
// played by the test.
struct OnRuntime {
  // ctx is made from runtime, which is declared before it, so runtime already exists when this
  // initializer runs. runtime has 2 threads.
  explicit OnRuntime(app::App& app) : ctx{app, runtime.executor(), {}, runtime.blocking_executor()} {}

  // Invokes `command` with the agent `id` from `page`; its answer is kept under `label`.
  void invoke(const std::string& command, const std::string& id, const std::string& label,
              std::shared_ptr<PageLink> page = std::make_shared<PageLink>()) {
    Invocation inv{command, {{"id", id}}, Responder(post, [this, label](const Answer& a) { answers[label] = a; }),
                   std::move(page), post, {}};
    ASSERT_TRUE(invoke_handler(ctx, inv)) << command;
  }

  // Plays the main thread: runs what the tasks handed to it, then tells whether all of `labels`
  // have answered.
  bool answered(const std::vector<std::string>& labels) {
    // The queue is swapped out under the lock and run outside it. A task that posts again then
    // does not wait on main_lock, and workers can post while tasks run.
    std::deque<std::function<void()>> now;
    {
      const std::lock_guard held(main_lock);
      now.swap(main_tasks);
    }
    for (auto& task : now) task();
    return std::all_of(labels.begin(), labels.end(), [&](const std::string& l) { return answers.contains(l); });
  }

  std::mutex main_lock;
  std::deque<std::function<void()>> main_tasks;
  std::map<std::string, Answer> answers;
  const MainPoster post = [this](std::function<void()> task) {
    const std::lock_guard held(main_lock);
    main_tasks.push_back(std::move(task));
  };
  // Members are destroyed in reverse order, so runtime goes before post, answers, main_tasks and
  // main_lock, which its threads reach through the responders.
  platform::Runtime runtime{2};
  CommandContext ctx;
};

// A page that goes while its agent commands wait for their turn behind a tool that is slow to
// answer: they are dropped when their turn comes and run nothing, so the next page's command runs
// as soon as the one that was running has ended.
TEST(Commands, TheWaitingAgentCommandsOfAPageThatWentAreDropped) {
  test::TempHome home;
  app::App app;
  app.host.kind = host::HostKind::native;
  test::install_agent_standins(home.path());
  const std::filesystem::path release = home.path() / "release";
  // The add call of that agent's tool waits until the release file exists, so the first command
  // holds its turn.
  test::set_agent_modes(home.path(), nlohmann::json{{"claude add", {{"until", release.string()}}}}.dump());
  const auto calls = [&] { return test::agent_calls(home.path()); };

  OnRuntime commands(app);
  auto gone = std::make_shared<PageLink>();
  commands.invoke("agent_connect", "claude-code", "running", gone);
  // Waiting until the tool log shows add ensures the first command is running before the others
  // queue behind it.
  ASSERT_TRUE(test::wait_until([&] { return !calls().empty() && calls().back()[2] == "add"; }));
  const std::vector<std::string> waiting = {"waiting 1", "waiting 2", "waiting 3"};
  for (const std::string& label : waiting) commands.invoke("agent_connect", "claude-code", label, gone);
  // The page is marked gone before the release, so the three waiting commands find it gone when
  // their turn comes.
  gone->alive = false;
  test::write_file(release, "");
  std::vector<std::string> labels = waiting;
  labels.push_back("running");
  ASSERT_TRUE(test::wait_until([&] { return commands.answered(labels); }));
  // The running command finishes normally, while the waiting ones are answered with failures.
  EXPECT_TRUE(commands.answers["running"].ok) << commands.answers["running"].value;
  for (const std::string& label : waiting) EXPECT_FALSE(commands.answers[label].ok) << label;

  commands.invoke("agent_disconnect", "claude-code", "next page");
  ASSERT_TRUE(test::wait_until([&] { return commands.answered({"next page"}); }));
  EXPECT_EQ(commands.answers["next page"].value, R"("found")");
  const std::string server = home.path().string() + "/.local/bin/sallowfen";
  // There are three calls in all: the connect's remove and add, then the next page's remove. The
  // dropped commands made none.
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{
                         {"claude", "mcp", "remove", "--scope", "user", "sallowfen"},
                         {"claude", "mcp", "add", "sallowfen", "--scope", "user", "--", server, "mcp"},
                         {"claude", "mcp", "remove", "--scope", "user", "sallowfen"}}));
}

// On a runtime with threads of its own, as the window runs the commands: another program keeps the
// folders of the three agents whose files are edited locked for the whole test, and more agent
// commands than the runtime has workers and pool threads wait to edit there, those of one agent
// one after another. The others answer all the same, and each agent command gives up in its turn
// with the editor's text, changing nothing.
TEST(Commands, ALockedAgentFolderHoldsUpOnlyTheCommandsThatEditThere) {
  test::TempHome home;
  app::App app;
  app.host.kind = host::HostKind::native;
  // value() throws if a path is absent, so each of the three config paths must be known.
  const std::map<std::string, std::filesystem::path> configs = {
      {"claude-desktop", agents::claude_desktop_config_path().value()},
      {"cursor", agents::cursor_config_path().value()},
      {"vs-code", agents::vscode_config_path().value()}};
  const std::string original = "{\n  \"mcpServers\": {}\n}\n";
  // These objects hold the folder locks until the end of the test.
  std::vector<std::unique_ptr<test::FolderLock>> other_program;
  for (const auto& [agent, config] : configs) {
    test::write_file(config, original);
    other_program.push_back(test::hold_folder_lock(config.parent_path()));
  }

  // The limit only keeps a broken test from hanging.
  const auto limit = std::chrono::seconds(60);
  OnRuntime commands(app);
  auto& answers = commands.answers;
  const std::vector<std::pair<std::string, std::string>> edits = {
      {"agent_connect", "claude-desktop"}, {"agent_disconnect", "claude-desktop"}, {"agent_disconnect", "cursor"},
      {"agent_disconnect", "cursor"},      {"agent_disconnect", "vs-code"},       {"agent_disconnect", "vs-code"}};
  std::vector<std::string> labels;
  for (const auto& [command, id] : edits) {
    // The running index keeps labels unique, since each agent gets the same command twice: entries
    // 2 and 3 share both command and id.
    labels.push_back(command + " " + id + " " + std::to_string(labels.size()));
    commands.invoke(command, id, labels.back());
  }
  // These two commands edit no agent's file and are invoked last, behind six waiting edits.
  for (const std::string command : {"host_doctor", "agents_list"}) commands.invoke(command, "", command);

  // They must answer within limit even though the edits ahead of them wait on the locks.
  ASSERT_TRUE(test::wait_until([&] { return commands.answered({"host_doctor", "agents_list"}); }, limit))
      << "host_doctor answered: " << answers.contains("host_doctor")
      << ", agents_list answered: " << answers.contains("agents_list");
  // Edits of one agent run one after another, each waiting config_lock_wait before giving up. The
  // second edit of a pair therefore ends after about twice that.
  ASSERT_TRUE(test::wait_until([&] { return commands.answered(labels); }, limit + 2 * agents::config_lock_wait));
  for (std::size_t k = 0; k < edits.size(); ++k) {
    const std::filesystem::path& config = configs.at(edits[k].second);
    EXPECT_FALSE(answers[labels[k]].ok) << labels[k];
    // The text is the config path, then the system's message for EAGAIN.
    EXPECT_EQ(answers[labels[k]].value, config.string() + " is being edited by another program: " +
                                            std::make_error_code(std::errc::resource_unavailable_try_again).message())
        << labels[k];
  }
  for (const auto& [agent, config] : configs) {
    EXPECT_EQ(test::read_file(config), original) << agent;
    // replace_extension turns x.json into x.json.bak, so this checks that no backup was left
    // beside any file.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(config).replace_extension("json.bak"))) << agent;
  }
}

}  // namespace
}  // namespace sf::desktop
