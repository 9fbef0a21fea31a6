// The proxy under hostile or heavy input, as a page script reaches it: each message goes through
// the bridge's reader and the real command handler, against the stand-in service (or a server
// that never answers), with this thread as the main thread and a page that takes messages when
// the test lets it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "api/api.hpp"
#include "app/app.hpp"
#include "platform/file_handle.hpp"
#include "platform/runtime.hpp"
#include "desktop/commands.hpp"
#include "shell/bridge.hpp"
#include "support/agent_standins.hpp"
#include "support/connections.hpp"
#include "support/standin_service.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"
#include "util/text.hpp"

namespace sf::test {
namespace {

using json = nlohmann::json;
const std::string placeholder = "Bearer " + std::string(api::placeholder_key);

// The main thread, the page and the windows as the shell gives them to the commands.
class Window {
  // The main thread's queue, made first and gone last: tasks still queued on the runtime when a
  // failed test ends post to it as they are destroyed.
  std::mutex m_;
  std::condition_variable more_;
  std::deque<std::function<void()>> tasks_;

 public:
  Window(const std::filesystem::path& home, std::optional<host::Connection> conn) {
    app.host = host::Host{host::HostKind::native, home / "data"};
    app.data_dir = app.host.data_dir;
    app.http_client = api::make_http_client(runtime.executor());
    app.connection = std::move(conn);
    page->deliver = [this](std::uint64_t channel, std::string message, shell::Taken taken) {
      received[channel].push_back(message);
      if (!taken) return;
      if (!slow_page && !stalled_page && !bursting_page) return taken();
      held.emplace_back(message.size(), std::move(taken));
      held_bytes += message.size();
      most_held = std::max(most_held, held_bytes);
    };
  }

  // The page goes, as the shell reports it on a reload, and a new one takes its place: what the
  // old one held counts as taken, and its channels fail from now on.
  void reload() {
    page->alive = false;
    for (auto& [size, taken] : std::exchange(held, {})) taken();
    held_bytes = 0;
    desktop::page_gone(ctx, *page);
    auto next = std::make_shared<shell::PageLink>();
    next->deliver = page->deliver;
    page = std::move(next);
  }

  // Sends the page's message text; the number of its answer.
  std::size_t invoke(const std::string& text) {
    auto message = shell::parse_message(text);
    if (!message) throw std::runtime_error("not a message: " + text.substr(0, 200));
    const std::size_t n = answers.size();
    answers.emplace_back();
    shell::Invocation inv{std::move(message->command), std::move(message->args),
                          shell::Responder(poster(), [this, n](const shell::Answer& a) { answers[n] = a; }),
                          page, poster(), std::move(message->too_deep)};
    if (!desktop::invoke_handler(ctx, inv)) answers[n] = shell::Answer{false, "unhandled"};
    return n;
  }

  std::size_t invoke(const std::string& command, const json& args) {
    return invoke(json{{"cmd", command}, {"args", args}}.dump());
  }

  // Runs the main thread until `done`, or for at most `limit`; false when the limit came first. A
  // slow page takes its oldest message only when the main thread has nothing else to do; a
  // bursting page takes nothing until it holds as much as may be on its way to it, then all of it
  // at once; a stalled page takes none.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::steady_clock::duration limit = std::chrono::steady_clock::duration::max()) {
    const auto start = std::chrono::steady_clock::now();
    const bool bounded = limit != std::chrono::steady_clock::duration::max();
    while (!done()) {
      if (bounded && std::chrono::steady_clock::now() - start > limit) return false;
      std::function<void()> task;
      {
        std::unique_lock lk(m_);
        const bool takes = !stalled_page && (!bursting_page || held_bytes >= api::max_in_transit);
        if (tasks_.empty() && !held.empty() && takes) {
          lk.unlock();
          do take_one();
          while (bursting_page && !held.empty());
          continue;
        }
        if (!bounded) {
          more_.wait(lk, [&] { return !tasks_.empty(); });
        } else if (!more_.wait_until(lk, start + limit, [&] { return !tasks_.empty(); })) {
          return false;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return true;
  }

  const shell::Answer& answer(std::size_t n) {
    run_until([&] { return answers[n].has_value(); });
    return *answers[n];
  }

  void take_one() {
    auto [size, taken] = std::move(held.front());
    held.pop_front();
    held_bytes -= size;
    taken();
  }

  bool none_in_flight() const { return app.in_flight.empty(); }

  platform::Runtime runtime;
  app::App app;
  std::set<std::string> open_windows = {"main"};
  desktop::CommandContext ctx{app, runtime.executor(),
                            desktop::Windows{[this] { return open_windows.size(); },
                                           [this](const std::string& l) { return open_windows.contains(l); },
                                           [this](const shell::WindowConfig& c) -> Result<Unit, std::string> {
                                             open_windows.insert(c.label);
                                             return Unit{};
                                           }},
                            runtime.blocking_executor()};
  std::shared_ptr<shell::PageLink> page = std::make_shared<shell::PageLink>();
  std::deque<std::optional<shell::Answer>> answers;  // by invocation; stable references
  std::map<std::uint64_t, std::vector<std::string>> received;  // messages by channel
  bool slow_page = false;
  bool bursting_page = false;
  bool stalled_page = false;  // takes nothing it is given
  std::deque<std::pair<std::size_t, shell::Taken>> held;  // delivered, not yet taken
  std::size_t held_bytes = 0;
  std::size_t most_held = 0;

 private:
  shell::MainPoster poster() {
    return [this](std::function<void()> t) {
      {
        std::lock_guard lk(m_);
        tasks_.push_back(std::move(t));
      }
      more_.notify_one();
    };
  }
};

json request(std::uint64_t id, std::string method, std::string url, json headers = json::array(),
             std::optional<std::string> body = std::nullopt) {
  json r = {{"id", id}, {"method", std::move(method)}, {"url", std::move(url)}, {"headers", std::move(headers)}};
  if (body) r["body"] = api::encode_base64(*body);
  return r;
}

json fetch_args(const json& req, std::uint64_t channel) {
  return {{"request", req}, {"onEvent", {{"__sfChannel", channel}}}};
}

// The response body the chunks of a channel carried.
std::string body_of(const std::vector<std::string>& messages) {
  std::string body;
  for (const auto& m : messages) {
    const json e = json::parse(m);
    if (e["kind"] == "chunk") body += api::decode_base64(e["data"].get<std::string>()).value();
  }
  return body;
}

// Everything the page could read from a channel: the messages, and the bodies of their chunks
// decoded, with the echo's own record of the body it got decoded once more.
std::string readable(const std::vector<std::string>& messages) {
  std::string out;
  for (const auto& m : messages) out += m;
  const std::string body = body_of(messages);
  out += body;
  const json echo = json::parse(body, nullptr, false);
  if (echo.is_object() && echo.contains("body")) out += api::decode_base64(echo["body"].get<std::string>()).value();
  return out;
}

std::string last_kind(const std::vector<std::string>& messages) {
  return messages.empty() ? "" : json::parse(messages.back())["kind"].get<std::string>();
}

class HostileInput : public ::testing::Test {
 protected:
  TempHome home;
  StandinService service{home.path()};
  Window window{home.path(), service.connection()};
  std::string base = service.connection().url;
  std::string key = service.connection().key;
};

// ---- the key never leaves through the request's framing ----

TEST_F(HostileInput, FramingHeadersFromThePageCannotSmuggleARequest) {
  // The body holds the head of a request that would swallow what comes next on the connection
  // (the head of the next request, with its key) and answer it as its own body.
  const std::string host = base.substr(base.find("//") + 2);
  const std::string next_head =
      "GET /v1/echo HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\nauthorization: Bearer " + key + "\r\n\r\n";
  const std::string smuggled =
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(next_head.size() - 2) + "\r\n\r\n";
  const std::vector<std::pair<std::string, std::string>> framing = {
      {"Content-Length", "0"},       {"content-length", "3"},       {"Transfer-Encoding", "chunked"},
      {"Connection", "keep-alive"},  {"Keep-Alive", "timeout=60"},  {"TE", "trailers"},
      {"Trailer", "x-after"},        {"Upgrade", "websocket"},      {"Expect", "100-continue"},
      {"Host", "elsewhere"},         {"Proxy-Connection", "keep-alive"}, {"proxy-authorization", "Basic eDp5"},
  };
  struct Case {
    std::string what;
    std::size_t at_once;  // attacks (and then key-carrying requests) in parallel
  };
  const Case cases[] = {{"one connection", 1}, {"a pool of connections", 8}};
  std::uint64_t channel = 0;
  for (const auto& c : cases) {
    for (const auto& [name, value] : framing) {
      SCOPED_TRACE(c.what + ", " + name + ": " + value);
      std::vector<std::size_t> calls;
      std::vector<std::uint64_t> attacks, victims;
      for (std::size_t i = 0; i < c.at_once; ++i) {
        attacks.push_back(++channel);
        json headers = json::array({json::array({name, value}), json::array({"content-type", "text/plain"})});
        calls.push_back(window.invoke("api_fetch", fetch_args(request(channel, "POST", base + "/echo", headers, smuggled),
                                                              channel)));
      }
      for (auto n : calls) ASSERT_TRUE(window.answer(n).ok);
      calls.clear();
      for (std::size_t i = 0; i < c.at_once; ++i) {
        victims.push_back(++channel);
        calls.push_back(window.invoke("api_fetch", fetch_args(request(channel, "GET", base + "/v1/echo",
                                                                      json::array({json::array({"authorization",
                                                                                                placeholder})})),
                                                              channel)));
      }
      for (auto n : calls) ASSERT_TRUE(window.answer(n).ok);

      for (auto ch : attacks) {
        const auto& events = window.received[ch];
        EXPECT_EQ(readable(events).find(key), std::string::npos) << "the key reached the page";
        ASSERT_EQ(last_kind(events), "end");
        const json echo = json::parse(body_of(events), nullptr, false);
        ASSERT_TRUE(echo.is_object()) << body_of(events);
        // What was sent is what the service read: the body in full, framed by the program.
        EXPECT_EQ(api::decode_base64(echo["body"].get<std::string>()).value(), smuggled);
        for (const auto& h : echo["headers"])
          EXPECT_FALSE(text::iequals_ascii(h[0].get<std::string>(), name) && h[1] == value) << h.dump();
      }
      for (auto ch : victims) {
        const auto& events = window.received[ch];
        ASSERT_EQ(last_kind(events), "end");
        // Its own answer: the echo of a GET of /v1/echo (which shows the key it was sent with), not
        // the smuggled POST's echo of the next request.
        const json echo = json::parse(body_of(events), nullptr, false);
        ASSERT_TRUE(echo.is_object()) << body_of(events);
        EXPECT_EQ(echo["method"], "GET");
        EXPECT_EQ(echo["path"], "/v1/echo");
        EXPECT_EQ(api::decode_base64(echo["body"].get<std::string>()).value(), "");
      }
    }
  }
  EXPECT_TRUE(window.none_in_flight());
}

TEST_F(HostileInput, ARequestCutShortLeavesNoConnectionBehind) {
  // Aborted while its answer streams: the rest of that answer must not become the answer of the
  // next request on the same connection.
  for (std::uint64_t cut = 100; cut < 104; cut += 2) {
    const auto call = window.invoke(
        "api_fetch", fetch_args(request(cut, "GET", base + "/echo/stream?bytes=1000000000&chunk=1000&delay=5"), cut));
    window.run_until([&] { return !window.received[cut].empty(); });
    window.answer(window.invoke("api_abort", {{"id", cut}}));
    ASSERT_TRUE(window.answer(call).ok);

    const std::uint64_t next = cut + 1;
    const auto after = window.invoke(
        "api_fetch",
        fetch_args(request(next, "GET", base + "/v1/echo", json::array({json::array({"authorization", placeholder})})),
                   next));
    ASSERT_TRUE(window.answer(after).ok);
    ASSERT_EQ(last_kind(window.received[next]), "end");
    const json echo = json::parse(body_of(window.received[next]));
    EXPECT_EQ(echo["method"], "GET");
    EXPECT_EQ(echo["path"], "/v1/echo");
  }
}

// ---- no message can crash the program ----

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The depth, and which half of the table (each half a test of its own, to keep each one short).
class DeepArguments : public HostileInput, public ::testing::WithParamInterface<std::tuple<std::size_t, int>> {};

TEST_P(DeepArguments, AreRefusedOnEveryCommand) {
  const auto [depth, half] = GetParam();
  const json ok_request = request(1, "GET", base + "/v1/echo");
  const json channel = {{"__sfChannel", 7}};
  struct Case {
    std::string command;
    json args;        // the other arguments, valid
    std::string key;  // where the deep value goes
    bool read;        // whether the command reads that key
  };
  const Case cases[] = {
      {"host_info", json::object(), "extra", false},
      {"host_start", json::object(), "onProgress", true},
      {"host_start", {{"onProgress", channel}}, "extra", false},
      {"host_doctor", json::object(), "extra", false},
      {"api_fetch", {{"onEvent", channel}}, "request", true},
      {"api_fetch", {{"request", ok_request}}, "onEvent", true},
      {"api_fetch", {{"request", ok_request}, {"onEvent", channel}}, "extra", false},
      {"api_abort", json::object(), "id", true},
      {"api_abort", {{"id", 3}}, "extra", false},
      {"agents_list", json::object(), "extra", false},
      {"agent_connect", json::object(), "id", true},
      {"agent_disconnect", json::object(), "id", true},
      {"mcp_server", json::object(), "extra", false},
      {"open_preview", {{"title", "t"}}, "url", true},
      {"open_preview", {{"url", base + "/"}}, "title", true},
      {"open_preview", {{"url", base + "/"}, {"title", "t"}}, "extra", false},
  };
  const std::size_t count = std::size(cases);
  for (std::size_t i = half == 0 ? 0 : count / 2; i < (half == 0 ? count / 2 : count); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.command + " " + c.key + " " + std::to_string(depth));
    const std::string args = c.args.dump();
    const std::string text = R"({"cmd":")" + c.command + R"(","args":{")" + c.key + R"(":)" + nested(depth) +
                             (c.args.empty() ? "" : "," + args.substr(1, args.size() - 2)) + "}}";
    const auto& deep = window.answer(window.invoke(text));
    if (c.read) {
      EXPECT_FALSE(deep.ok);
      EXPECT_EQ(deep.value, "invalid args `" + c.key + "` for command `" + c.command + "`: nested more than " +
                                std::to_string(shell::max_argument_depth) + " levels deep");
    } else {
      // Keys a command does not read are ignored, deep or not.
      const auto& plain = window.answer(window.invoke(c.command, c.args));
      EXPECT_EQ(deep.ok, plain.ok) << deep.value << " | " << plain.value;
      if (c.command != "host_doctor") {
        EXPECT_EQ(deep.value, plain.value);
      }
    }
  }
  window.run_until([&] { return window.none_in_flight(); });
}

INSTANTIATE_TEST_SUITE_P(Levels, DeepArguments,
                         ::testing::Combine(::testing::Values(std::size_t{100'000}, std::size_t{1'000'000}),
                                            ::testing::Values(0, 1)));

TEST_F(HostileInput, TheDepthBoundIsExact) {
  // The deepest value allowed reaches the command, which judges it.
  const std::size_t limit = shell::max_argument_depth;
  const auto& at_limit = window.answer(window.invoke(R"({"cmd":"api_abort","args":{"id":)" + nested(limit) + "}}"));
  EXPECT_EQ(at_limit.value, "invalid args `id` for command `api_abort`: invalid type: sequence, expected an unsigned "
                            "64-bit integer");
  const auto& past = window.answer(window.invoke(R"({"cmd":"api_abort","args":{"id":)" + nested(limit + 1) + "}}"));
  EXPECT_EQ(past.value, "invalid args `id` for command `api_abort`: nested more than " + std::to_string(limit) +
                            " levels deep");
  // Depth outside the arguments makes no message at all.
  EXPECT_FALSE(shell::parse_message(R"({"cmd":)" + nested(100'000) + "}"));
  EXPECT_FALSE(shell::parse_message(R"({"cmd":"host_info","more":)" + nested(1'000'000) + "}"));
}

// ---- a fast answer and a slow page ----

TEST_F(HostileInput, ASlowPageHoldsAnEndlessStreamAtAFixedBound) {
  window.slow_page = true;
  const std::uint64_t channel = 3;
  const auto call = window.invoke(
      "api_fetch", fetch_args(request(channel, "GET", base + "/echo/stream?bytes=17179869184&chunk=65536"), channel));
  std::size_t delivered = 0;
  window.run_until([&] {
    delivered = 0;
    for (const auto& m : window.received[channel]) delivered += m.size();
    return delivered > (std::size_t{96} << 20);
  });
  // At most the bound plus the one piece that crossed it: never the stream's pace.
  const std::size_t largest_piece = api::to_json(api::ChunkEvent{std::string(api::max_piece, 'x')}).size();
  EXPECT_LE(window.most_held, api::max_in_transit + largest_piece);

  // Aborted while the page has not taken what it holds: the request ends all the same.
  window.answer(window.invoke("api_abort", {{"id", channel}}));
  EXPECT_TRUE(window.answer(call).ok);
  EXPECT_TRUE(window.none_in_flight());
  EXPECT_NE(last_kind(window.received[channel]), "end");
}

// ---- a page that goes, and one that stops reading ----

// The stand-in's count of its echo streams still being answered to a client that is there.
std::size_t open_echo_streams(Window& window, const std::string& base, std::uint64_t id) {
  const auto call = window.invoke("api_fetch", fetch_args(request(id, "GET", base + "/standin/open"), id));
  EXPECT_TRUE(window.answer(call).ok);
  return json::parse(body_of(window.received[id]))["echo"].get<std::size_t>();
}

TEST_F(HostileInput, APageThatGoesEndsEveryRequestItStarted) {
  // Streams that send a byte a minute, one that has not answered its head yet, and two requests
  // under one id (the first of them no longer reachable by api_abort).
  std::vector<std::string> urls(8, base + "/echo/stream?bytes=100&chunk=1&delay=60000");
  urls.push_back(base + "/echo/stream?head_delay=3600000");
  urls.push_back(base + "/echo/stream?head_delay=3600000");
  std::vector<std::size_t> calls;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::uint64_t id = std::min<std::uint64_t>(i + 1, 9);
    calls.push_back(window.invoke("api_fetch", fetch_args(request(id, "GET", urls[i]), i + 1)));
  }
  std::uint64_t probe = 1000;
  ASSERT_TRUE(wait_until([&] { return open_echo_streams(window, base, ++probe) == urls.size(); }));
  for (std::uint64_t ch = 1; ch <= 8; ++ch) window.run_until([&] { return window.received[ch].size() >= 2; });

  window.reload();
  // A limit far below the streams' next byte and the head's hour: only an abort ends them in time.
  for (auto n : calls) ASSERT_TRUE(window.run_until([&] { return window.answers[n].has_value(); }, std::chrono::seconds(40)));
  for (auto n : calls) EXPECT_TRUE(window.answers[n]->ok);
  EXPECT_TRUE(window.none_in_flight());
  EXPECT_TRUE(wait_until([&] { return open_echo_streams(window, base, ++probe) == 0; }, std::chrono::seconds(40)));
  for (std::uint64_t ch = 1; ch <= urls.size(); ++ch) EXPECT_NE(last_kind(window.received[ch]), "end") << ch;

  // The new page's requests are its own.
  const auto after = window.invoke("api_fetch", fetch_args(request(1, "GET", base + "/v1/echo"), 77));
  ASSERT_TRUE(window.answer(after).ok);
  EXPECT_EQ(last_kind(window.received[77]), "end");
}

// How many of the channels `first` to `last` ended with an error event, and its messages. Read by
// the event's start alone: chunks may be megabytes each.
std::pair<std::size_t, std::set<std::string>> ended_with_error(Window& window, std::uint64_t first,
                                                               std::uint64_t last) {
  std::size_t n = 0;
  std::set<std::string> why;
  for (std::uint64_t id = first; id <= last; ++id) {
    const auto& events = window.received[id];
    if (events.empty() || !events.back().starts_with(R"({"kind":"error")")) continue;
    n += 1;
    why.insert(json::parse(events.back())["message"].get<std::string>());
  }
  return {n, why};
}

const std::string others_held =
    " while " + std::to_string(api::max_long_streams) + " other long-running responses held their connections";
const std::string ran_long =
    "this response ran for more than " + std::to_string(api::long_stream_after.count()) + " s" + others_held;

// Endless streams of a small piece every 200 ms.
const std::string dripping = "/echo/stream?bytes=17179869184&chunk=1024&delay=200";

// `count` GETs of `url` under the ids and channels 1 to `count`; the numbers of their calls.
std::vector<std::size_t> start_streams(Window& window, const std::string& url, std::uint64_t count) {
  std::vector<std::size_t> calls;
  for (std::uint64_t id = 1; id <= count; ++id)
    calls.push_back(window.invoke("api_fetch", fetch_args(request(id, "GET", url), id)));
  return calls;
}

TEST_F(HostileInput, StreamsThePageReadsLeaveConnectionsForItsOtherRequests) {
  // As many endless streams as there are connections, every piece of which the page takes, and a
  // short request made right after them, while they hold every connection.
  const auto streams = static_cast<std::uint64_t>(api::max_connections);
  const auto calls = start_streams(window, base + dripping, streams);
  const std::uint64_t get = 500;
  const auto call = window.invoke(
      "api_fetch",
      fetch_args(request(get, "GET", base + "/v1/echo", json::array({json::array({"authorization", placeholder})})),
                 get));
  ASSERT_TRUE(window.run_until([&] { return window.answers[call].has_value(); }, std::chrono::seconds(120)));
  EXPECT_EQ(last_kind(window.received[get]), "end");

  // The streams past the share of long-running ones made room, and say why; the others stream on.
  ASSERT_TRUE(window.run_until(
      [&] { return ended_with_error(window, 1, streams).first == streams - api::max_long_streams; },
      std::chrono::seconds(120)));
  EXPECT_EQ(ended_with_error(window, 1, streams).second, std::set<std::string>{ran_long});
  std::map<std::uint64_t, std::size_t> before;
  for (std::uint64_t id = 1; id <= streams; ++id) before[id] = window.received[id].size();
  window.run_until([&] {
    for (std::uint64_t id = 1; id <= streams; ++id)
      if (last_kind(window.received[id]) != "error" && window.received[id].size() == before[id]) return false;
    return true;
  });
  EXPECT_EQ(ended_with_error(window, 1, streams).first, streams - api::max_long_streams);
  window.reload();
  for (auto n : calls) EXPECT_TRUE(window.answer(n).ok);
  EXPECT_TRUE(window.none_in_flight());
}

TEST_F(HostileInput, StreamsThePageDoesNotReadLeaveConnectionsForItsOtherRequests) {
  window.stalled_page = true;
  const auto streams = static_cast<std::uint64_t>(api::max_connections);
  // Each holds more than may be on its way to the page, and not much more: endless ones would keep
  // the service filling the kernel's buffers, gigabytes, while the page's other requests wait for it.
  const std::string stream = base + "/echo/stream?chunk=65536&bytes=" + std::to_string(2 * api::max_in_transit);
  const auto calls = start_streams(window, stream, streams);
  // Each stream fills what may be on its way to the page, then waits: those past the bound end.
  const auto ended = [&] { return ended_with_error(window, 1, streams).first; };
  ASSERT_TRUE(window.run_until([&] { return ended() == streams - api::max_long_streams; }, std::chrono::seconds(120)))
      << ended();
  // Those ended are the ones the page stopped reading, or, on a machine so slow that a stream has
  // not filled its share of the way to the page by then, those that ran long first.
  for (const auto& why : ended_with_error(window, 1, streams).second)
    EXPECT_TRUE(why == "the page stopped reading this response" + others_held || why == ran_long) << why;

  // The page's other requests still get connections, one after another and side by side.
  for (std::uint64_t id = 100; id < 100 + 2 * (streams - api::max_long_streams); id += 2) {
    const auto a = window.invoke("api_fetch", fetch_args(request(id, "GET", base + "/v1/echo"), id));
    const auto b = window.invoke("api_fetch", fetch_args(request(id + 1, "GET", base + "/v1/echo"), id + 1));
    ASSERT_TRUE(window.run_until([&] { return window.answers[a].has_value() && window.answers[b].has_value(); },
                                 std::chrono::seconds(60)))
        << id;
    // Each found a connection: it ends, or, on a machine too busy to have it answered within the
    // time that makes it long-running, it is ended as one past the share.
    for (const auto n : {id, id + 1}) {
      const std::string& last = window.received[n].back();
      EXPECT_TRUE(last_kind(window.received[n]) == "end" || last == api::to_json(api::ErrorEvent{ran_long})) << last;
    }
  }
  // The streams within the bound are still there, waiting for their page.
  EXPECT_EQ(ended(), streams - api::max_long_streams);
  window.reload();
  for (auto n : calls) EXPECT_TRUE(window.answer(n).ok);
  EXPECT_TRUE(window.none_in_flight());
}

TEST_F(HostileInput, ResponsesOfEveryShapeLeaveConnectionsForThePagesOtherRequests) {
  // A response holds its connection whatever it sends: so many that they hold every connection,
  // then the page's list of sandboxes.
  const int port = std::stoi(base.substr(base.rfind(':') + 1));
  const auto pool = static_cast<std::size_t>(api::max_connections);
  const std::string no_head = "/echo/stream?head_delay=3600000";
  const auto all = [&](const std::string& path) { return std::vector<std::string>(pool, path); };
  auto mixed = std::vector<std::string>(api::max_long_streams, dripping);
  mixed.resize(pool, no_head);
  struct Case {
    std::string what;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"no head yet", all(no_head)},
      {"a head, then silence", all("/echo/stream?pause=3600000")},
      {"a first piece, then silence", all("/echo/stream?bytes=2048&chunk=1024&delay=3600000")},
      {"a drip", all(dripping)},
      {"drips, and beside them some with no head yet", mixed},
  };
  std::uint64_t first = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    first += 1000;
    const std::uint64_t last = first + pool - 1;
    std::vector<std::size_t> calls;
    for (std::uint64_t id = first; id <= last; ++id)
      calls.push_back(window.invoke("api_fetch", fetch_args(request(id, "GET", base + c.paths[id - first]), id)));
    // Every connection is held, unless some were given back already.
    ASSERT_TRUE(wait_until([&] {
      window.run_until([] { return false; }, std::chrono::milliseconds(10));
      return connections_to(port) >= pool || ended_with_error(window, first, last).first > 0;
    }));

    const std::uint64_t list = last + 1;
    const auto started = std::chrono::steady_clock::now();
    const auto call = window.invoke(
        "api_fetch", fetch_args(request(list, "GET", base + "/v1/sandboxes",
                                        json::array({json::array({"authorization", placeholder})})),
                                list));
    ASSERT_TRUE(window.run_until([&] { return window.answers[call].has_value(); }, api::max_connection_wait * 4));
    // It found a connection: it ends, or, on a machine too busy to have it answered within the time
    // that makes a response long-running, it is ended as one past the share.
    const std::string& said = window.received[list].back();
    if (last_kind(window.received[list]) != "end" && std::chrono::steady_clock::now() - started >= api::long_stream_after) {
      EXPECT_EQ(said, api::to_json(api::ErrorEvent{ran_long}));
    } else {
      ASSERT_EQ(last_kind(window.received[list]), "end") << said;
      EXPECT_TRUE(json::parse(body_of(window.received[list])).contains("sandboxes"));
    }

    // Those past the share of long-running responses made room, and say why.
    const std::size_t past_the_share = pool - api::max_long_streams;
    ASSERT_TRUE(window.run_until([&] { return ended_with_error(window, first, last).first >= past_the_share; },
                                 std::chrono::seconds(120)));
    EXPECT_EQ(ended_with_error(window, first, last), std::make_pair(past_the_share, std::set<std::string>{ran_long}));
    window.reload();
    for (auto n : calls) EXPECT_TRUE(window.answer(n).ok);
    ASSERT_TRUE(window.none_in_flight());
  }
}

TEST_F(HostileInput, AResponseBesideTheLongRunningStreamsIsEndedOnlyAsOneThatRanLong) {
  // As many streams as may run long hold their connections.
  const int port = std::stoi(base.substr(base.rfind(':') + 1));
  const auto streams = static_cast<std::uint64_t>(api::max_connections);
  const auto calls = start_streams(window, base + dripping, streams);
  ASSERT_TRUE(window.run_until(
      [&] { return ended_with_error(window, 1, streams).first == streams - api::max_long_streams; },
      std::chrono::seconds(120)));

  enum class Page { taking, slow, bursting };
  const std::string endless = "/echo/stream?chunk=65536&bytes=17179869184";
  // More than that on its way as messages.
  const std::size_t quick_size = api::max_in_transit;
  struct Case {
    std::string what;
    Page page;
    bool main_held;  // the main thread runs nothing from the request's start until it has been judged
    std::string path;
    std::optional<std::size_t> whole;  // the size of a body that may end before it is judged
  };
  const Case cases[] = {
      // First, while only the streams within the share hold connections, so that the one it makes
      // and the one the judgement closes can be seen.
      {"a page that takes every piece as it comes, its main thread held around the judgement", Page::taking, true,
       endless, std::nullopt},
      {"a page that takes every piece as it comes", Page::taking, false, endless, std::nullopt},
      {"a page that takes a piece whenever its main thread has time", Page::slow, false, endless, std::nullopt},
      // A page busy between bursts is at the bound on what may be on its way to it again and again,
      // and takes all of it each time: it never stops reading.
      {"a quick body a page busy between bursts takes", Page::bursting, false,
       "/echo/stream?chunk=65536&bytes=" + std::to_string(quick_size), quick_size},
  };
  std::uint64_t id = 500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++id;
    window.slow_page = c.page == Page::slow;
    window.bursting_page = c.page == Page::bursting;
    const std::size_t connections = connections_to(port);
    const auto started = std::chrono::steady_clock::now();
    const auto call = window.invoke("api_fetch", fetch_args(request(id, "GET", base + c.path), id));
    if (c.main_held) {
      // Its connection is made, then closed when the response is ended past the share; its pieces
      // wait for the main thread all the while.
      ASSERT_TRUE(wait_until([&] { return connections_to(port) > connections; }));
      ASSERT_TRUE(wait_until([&] { return connections_to(port) <= connections; }));
      EXPECT_TRUE(window.received[id].empty());
    }
    ASSERT_TRUE(window.run_until([&] { return window.answers[call].has_value(); }, std::chrono::seconds(120)));
    const auto took = std::chrono::steady_clock::now() - started;
    const auto& events = window.received[id];
    ASSERT_FALSE(events.empty());
    // A machine too busy to hand a quick body over within the time that makes a response
    // long-running may see it ended as one, by the rule, but never as one its page stopped reading.
    if (c.whole && (last_kind(events) == "end" || took < api::long_stream_after)) {
      ASSERT_EQ(last_kind(events), "end") << events.back();
      const std::string body = body_of(events);
      ASSERT_EQ(body.size(), *c.whole);
      for (std::size_t i = 0; i < body.size(); i += 4099) ASSERT_EQ(static_cast<unsigned char>(body[i]), i % 256) << i;
    } else {
      EXPECT_EQ(events.back(), api::to_json(api::ErrorEvent{ran_long}));
    }
  }
  window.slow_page = false;
  window.bursting_page = false;

  EXPECT_EQ(ended_with_error(window, 1, streams).first, streams - api::max_long_streams);
  window.reload();
  for (auto n : calls) EXPECT_TRUE(window.answer(n).ok);
  EXPECT_TRUE(window.none_in_flight());
}

TEST_F(HostileInput, AnActionIsNeverCountedNorEndedByTheShare) {
  // Answered only after the time that makes a response long-running: the service may be carrying
  // it out all the while, and the page must learn how it went.
  const std::string slow_action = "/echo/stream?head_delay=4000&bytes=4096&chunk=1024";
  const std::string never_answered = "/echo/stream?head_delay=3600000";
  const auto first_read = std::uint64_t{100};
  const auto start_actions = [&](std::uint64_t first, const std::vector<std::string>& methods) {
    std::vector<std::pair<std::uint64_t, std::size_t>> started;
    for (std::uint64_t id = first; id < first + methods.size(); ++id)
      started.emplace_back(
          id, window.invoke("api_fetch", fetch_args(request(id, methods[id - first], base + slow_action, json::array(),
                                                            "what the action changes"),
                                                    id)));
    return started;
  };
  // A read made once the others have their connections, ended once it has held its own long
  // enough: by then every one of them has been judged.
  const auto read_past_the_share = [&](std::uint64_t id, const std::string& method) {
    window.run_until([&] {
      for (std::uint64_t read = first_read; read < first_read + api::max_long_streams; ++read)
        if (window.received[read].size() < 2) return false;
      return true;
    });
    const auto call = window.invoke("api_fetch", fetch_args(request(id, method, base + never_answered), id));
    EXPECT_TRUE(window.run_until([&] { return window.answers[call].has_value(); }, std::chrono::seconds(120)));
    EXPECT_EQ(window.received[id], std::vector<std::string>{api::to_json(api::ErrorEvent{ran_long})}) << method;
  };

  // Actions that run long before the reads do take no place among them: every read fits.
  auto actions = start_actions(1, {"POST", "DELETE"});
  std::vector<std::size_t> reads;
  for (std::uint64_t id = first_read; id < first_read + api::max_long_streams; ++id)
    reads.push_back(window.invoke("api_fetch", fetch_args(request(id, "GET", base + dripping), id)));
  read_past_the_share(200, "GET");
  EXPECT_EQ(ended_with_error(window, first_read, first_read + api::max_long_streams - 1).first, 0u);

  // Actions beside a full share keep their connections too.
  const auto later = start_actions(10, {"PUT", "PATCH", "POST", "DELETE"});
  actions.insert(actions.end(), later.begin(), later.end());
  read_past_the_share(201, "HEAD");
  for (const auto& [id, call] : actions) {
    ASSERT_TRUE(window.run_until([&] { return window.answers[call].has_value(); }, std::chrono::seconds(120)));
    const auto& events = window.received[id];
    EXPECT_EQ(last_kind(events), "end") << events.back();
    EXPECT_EQ(body_of(events).size(), 4096u);
  }
  EXPECT_EQ(ended_with_error(window, first_read, first_read + api::max_long_streams - 1).first, 0u);
  window.reload();
  for (auto n : reads) EXPECT_TRUE(window.answer(n).ok);
  EXPECT_TRUE(window.none_in_flight());
}

TEST_F(HostileInput, AResponseWhoseTransferHasEndedKeepsItsTail) {
  // The share is full.
  const std::uint64_t streams = api::max_long_streams;
  const auto calls = start_streams(window, base + dripping, streams);
  // A read made once the streams have their connections, ended once it has held its own long
  // enough: by then every response that had a connection before it has been judged.
  const auto judged_after = [&](std::uint64_t id) {
    window.run_until([&] {
      for (std::uint64_t stream = 1; stream <= streams; ++stream)
        if (window.received[stream].size() < 2) return false;
      return true;
    });
    const auto call = window.invoke("api_fetch", fetch_args(request(id, "GET", base + "/echo/stream?head_delay=3600000"), id));
    EXPECT_TRUE(window.run_until([&] { return window.answers[call].has_value(); }, std::chrono::seconds(120)));
    EXPECT_EQ(window.received[id], std::vector<std::string>{api::to_json(api::ErrorEvent{ran_long})});
  };
  judged_after(1000);
  ASSERT_EQ(ended_with_error(window, 1, streams).first, 0u);

  // A body the transfer takes in whole while the page reads none of it: what may be on its way to
  // the page as messages, and a part of what the transfer holds for its reader.
  window.stalled_page = true;
  const std::size_t size = api::max_in_transit * 3 / 4 + api::max_piece / 2;
  const std::uint64_t tail = 2000;
  const auto call = window.invoke(
      "api_fetch", fetch_args(request(tail, "GET", base + "/echo/stream?chunk=65536&bytes=" + std::to_string(size)), tail));
  // The service has sent all of it, and a response started after it is judged.
  window.run_until([&] { return window.received[tail].size() >= 2; });
  std::uint64_t probe = 3000;
  ASSERT_TRUE(wait_until([&] { return open_echo_streams(window, base, ++probe) == streams; }));
  judged_after(2001);

  EXPECT_NE(last_kind(window.received[tail]), "error") << window.received[tail].back();
  window.stalled_page = false;
  ASSERT_TRUE(window.run_until([&] { return window.answers[call].has_value(); }, std::chrono::seconds(120)));
  ASSERT_EQ(last_kind(window.received[tail]), "end") << window.received[tail].back();
  const std::string body = body_of(window.received[tail]);
  ASSERT_EQ(body.size(), size);
  for (std::size_t i = 0; i < size; i += 4099) ASSERT_EQ(static_cast<unsigned char>(body[i]), i % 256) << i;

  window.reload();
  for (auto n : calls) EXPECT_TRUE(window.answer(n).ok);
  EXPECT_TRUE(window.none_in_flight());
}

TEST_F(HostileInput, AResponseThatGaveItsConnectionBackGivesItsPlaceBack) {
  // Reads counted among the long-running ones, which then take in the rest of their bodies while
  // the page reads none of them: their tails wait for the page, their connections are free.
  window.stalled_page = true;
  const std::uint64_t reads = api::max_long_streams;
  const std::size_t size = api::max_in_transit * 3 / 4 + api::max_piece / 2;
  const auto calls = start_streams(
      window, base + "/echo/stream?pause=3000&chunk=65536&bytes=" + std::to_string(size), reads);
  std::uint64_t probe = 5000;
  ASSERT_TRUE(wait_until([&] { return open_echo_streams(window, base, ++probe) == reads; }));
  ASSERT_TRUE(wait_until([&] { return open_echo_streams(window, base, ++probe) == 0; }));
  ASSERT_EQ(ended_with_error(window, 1, reads).first, 0u);

  // As many reads that run long, and two more: the share has room for all but two of them, which
  // two depending only on the order in which their 2 s came.
  std::vector<std::size_t> later;
  const std::uint64_t last = 100 + reads + 1;
  for (std::uint64_t id = 100; id <= last; ++id)
    later.push_back(window.invoke("api_fetch", fetch_args(request(id, "GET", base + "/echo/stream?head_delay=3600000"), id)));
  ASSERT_TRUE(window.run_until([&] { return ended_with_error(window, 100, last).first >= 2; }, std::chrono::seconds(120)));
  EXPECT_EQ(ended_with_error(window, 100, last), std::make_pair(std::size_t{2}, std::set<std::string>{ran_long}));

  // The tails are all there.
  window.stalled_page = false;
  for (auto n : calls) ASSERT_TRUE(window.run_until([&] { return window.answers[n].has_value(); }, std::chrono::seconds(120)));
  for (std::uint64_t id = 1; id <= reads; ++id) {
    ASSERT_EQ(last_kind(window.received[id]), "end") << id;
    EXPECT_EQ(body_of(window.received[id]).size(), size) << id;
  }
  window.reload();
  for (auto n : later) EXPECT_TRUE(window.answer(n).ok);
  EXPECT_TRUE(window.none_in_flight());
}

// ---- a service that never answers ----

// A loopback port that takes connections and never answers on them.
class SilentServer {
 public:
  SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_.get(), 4096) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("no listening socket");
    port_ = ntohs(addr.sin_port);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Connections made and waiting to be accepted.
  unsigned waiting() const {
    tcp_info info{};
    socklen_t len = sizeof info;
    ::getsockopt(fd_.get(), IPPROTO_TCP, TCP_INFO, &info, &len);
    return info.tcpi_unacked;
  }

 private:
  platform::FileHandle fd_;
  int port_ = 0;
};

std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{}));
}

TEST_F(HostileInput, ManyRequestsToASilentServiceLeaveDescriptorsForTheRest) {
  // A common desktop limit.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

  SilentServer silent;
  {
    std::unique_lock lk(window.app.connection_lock);
    window.app.connection = host::Connection{silent.url(), key};
  }
  constexpr std::uint64_t requests = 1100;
  const auto calls = start_streams(window, silent.url() + "/v1/echo", requests);
  // The connections the proxy may have are all made; the rest wait their turn.
  window.run_until([&] { return silent.waiting() >= api::max_connections; });
  EXPECT_LT(open_descriptors(), limit.rlim_cur / 2);
  EXPECT_FALSE(window.none_in_flight());

  // Everything else still gets its descriptors.
  const auto& doctor = window.answer(window.invoke("host_doctor", json::object()));
  EXPECT_EQ(doctor.value.find("Too many open files"), std::string::npos) << doctor.value;
  const auto& preview = window.answer(window.invoke("open_preview", {{"url", silent.url() + "/"}, {"title", "t"}}));
  EXPECT_TRUE(preview.ok) << preview.value;

  // Waiting requests are aborted as well as connected ones. A test that ran past the bound on the
  // wait for a connection (below) saw those that waited that long end by themselves.
  for (std::uint64_t id = requests; id >= 1; --id) window.answer(window.invoke("api_abort", {{"id", id}}));
  for (auto n : calls) EXPECT_TRUE(window.answer(n).ok);
  EXPECT_TRUE(window.none_in_flight());
  for (std::uint64_t id = 1; id <= requests; ++id) {
    const auto& events = window.received[id];
    EXPECT_TRUE(events.empty() || (events.size() == 1 && last_kind(events) == "error")) << id;
  }
}

TEST_F(HostileInput, ARequestThatFindsNoConnectionFreeEndsAfterABoundedWait) {
  SilentServer silent;
  {
    std::unique_lock lk(window.app.connection_lock);
    window.app.connection = host::Connection{silent.url(), key};
  }
  // Far more requests than can have a connection within the wait: those past the share of
  // long-running ones give theirs back only after holding it for a while each.
  constexpr std::uint64_t requests = 400;
  static_assert(requests > api::max_connections + (api::max_connections - api::max_long_streams) *
                                                      (api::max_connection_wait / api::long_stream_after));
  const auto calls = start_streams(window, silent.url() + "/v1/echo", requests);
  ASSERT_TRUE(window.run_until(
      [&] { return ended_with_error(window, 1, requests).first == requests - api::max_long_streams; },
      api::max_connection_wait * 4));
  const std::string none_free =
      "no connection to the service came free within " + std::to_string(api::max_connection_wait.count()) + " s";
  EXPECT_EQ(ended_with_error(window, 1, requests).second, (std::set<std::string>{none_free, ran_long}));
  // The long-running ones wait for their answer, as long as it takes.
  std::size_t waiting = 0;
  for (std::uint64_t id = 1; id <= requests; ++id) waiting += window.received[id].empty() ? 1 : 0;
  EXPECT_EQ(waiting, api::max_long_streams);
  for (std::uint64_t id = 1; id <= requests; ++id) window.answer(window.invoke("api_abort", {{"id", id}}));
  for (auto n : calls) EXPECT_TRUE(window.answer(n).ok);
  EXPECT_TRUE(window.none_in_flight());
}

// A pipe nobody writes to at Cursor's configuration: every reader of it would wait for ever, and
// enough of them would hold every worker the other commands need.
TEST_F(HostileInput, APipeAtAnAgentConfigurationHoldsNoCommand) {
  const std::filesystem::path config = home.path() / ".cursor/mcp.json";
  std::filesystem::create_directories(config.parent_path());
  ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
  // Connecting Cursor opens its install link: with the stand-in opener.
  install_agent_standins(home.path(), {"xdg-open"});
  std::vector<std::size_t> calls;
  for (int i = 0; i < 10; ++i) calls.push_back(window.invoke("agent_connect", {{"id", "cursor"}}));
  calls.push_back(window.invoke("agents_list", json::object()));
  const auto& doctor = window.answer(window.invoke("host_doctor", json::object()));
  EXPECT_TRUE(doctor.ok) << doctor.value;
  for (std::size_t i = 0; i < 10; ++i) {
    const auto& connect = window.answer(calls[i]);
    ASSERT_TRUE(connect.ok) << connect.value;
    EXPECT_EQ(json::parse(connect.value)["state"], "found");
  }
  const auto& list = window.answer(calls.back());
  ASSERT_TRUE(list.ok) << list.value;
  EXPECT_NE(list.value.find(R"("agent":"cursor","name":"Cursor","state":"found")"), std::string::npos) << list.value;
  EXPECT_EQ(agent_calls(home.path()).size(), 10u);
  const auto& refused = window.answer(window.invoke("agent_disconnect", {{"id", "cursor"}}));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "reading " + config.string() + ": Operation not supported");
}

TEST_F(HostileInput, EveryCommandAnswersWithTooFewDescriptorsLeft) {
  // A few are left: the sanitizer build's own checks need a pipe now and then.
  constexpr std::size_t left = 8;
  std::vector<platform::FileHandle> hoard;
  for (;;) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    hoard.emplace_back(fd);
  }
  ASSERT_GT(hoard.size(), left);
  hoard.resize(hoard.size() - left);
  const json channel = {{"__sfChannel", 5}};
  struct Case {
    std::string command;
    json args;
    std::optional<std::string> rejection;  // when the text is known
  };
  const Case cases[] = {
      {"host_info", json::object(), {}},
      {"mcp_server", json::object(), {}},
      {"host_doctor", json::object(), {}},
      {"host_start", {{"onProgress", channel}}, {}},
      {"api_fetch", fetch_args(request(9, "GET", base + "/v1/echo"), 5), {}},
      {"api_abort", {{"id", 9}}, {}},
      {"agents_list", json::object(), {}},
      {"agent_connect", {{"id", "codex"}}, {}},
      {"agent_disconnect", {{"id", "codex"}}, {}},
      {"open_preview", {{"url", base + "/"}, {"title", "t"}}, "Too many open files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto& answer = window.answer(window.invoke(c.command, c.args));
    if (c.rejection) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, *c.rejection);
    }
  }
  EXPECT_EQ(window.open_windows.size(), 1u);
  hoard.clear();
  // With descriptors back, the same preview opens.
  EXPECT_TRUE(window.answer(window.invoke("open_preview", {{"url", base + "/"}, {"title", "t"}})).ok);
}

}  // namespace
}  // namespace sf::test
