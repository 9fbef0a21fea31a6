// api_fetch and api_abort through the entry points the command bridge calls, against the stand-in
// service's echo paths.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include "api/api.hpp"
#include "app/app.hpp"
#include "platform/runtime.hpp"
#include "support/connections.hpp"
#include "support/descriptors.hpp"
#include "support/standin.hpp"
#include "support/standin_service.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace {

namespace asio = boost::asio;
using json = nlohmann::json;
using Answer = sf::Result<std::string, std::string>;
using sf::api::placeholder_key;

const std::string placeholder = "Bearer " + std::string(placeholder_key);

// What the page's channel received, in order.
class Recorder {
 public:
  // Runs on the task's thread after each message is recorded; its answer is the channel's.
  std::function<bool(const std::string&)> hook;

  // Every message is taken at once.
  sf::api::Channel channel() {
    return [this](std::string message, std::function<void()> taken) {
      {
        std::lock_guard lk(m_);
        events_.push_back(message);
      }
      changed_.notify_all();
      const bool open = hook ? hook(message) : true;
      if (open && taken) taken();
      return open;
    };
  }

  std::vector<std::string> events() const {
    std::lock_guard lk(m_);
    return events_;
  }

  // Waits until a message of this kind has arrived (no bound: the test's own time-out applies).
  void wait_for(const std::string& kind) {
    std::unique_lock lk(m_);
    changed_.wait(lk, [&] {
      for (const auto& e : events_)
        if (json::parse(e)["kind"] == kind) return true;
      return false;
    });
  }

 private:
  mutable std::mutex m_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// The events folded into what a test looks at.
struct Outcome {
  std::vector<std::string> kinds;
  int status = 0;
  json headers = json::array();
  std::string body;
  std::string error;

  // The echo endpoint's description of the request it received.
  json echo() const { return json::parse(body); }
};

Outcome fold(const std::vector<std::string>& events) {
  Outcome out;
  for (const auto& text : events) {
    EXPECT_TRUE(text.starts_with(R"({"kind":")")) << text;
    const auto e = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(e.dump(), text) << "not compact JSON";
    const std::string kind = e["kind"];
    out.kinds.push_back(kind);
    if (kind == "head") {
      out.status = e["status"];
      out.headers = e["headers"];
    } else if (kind == "chunk") {
      auto bytes = sf::api::decode_base64(e["data"].get<std::string>());
      EXPECT_TRUE(bytes);
      EXPECT_FALSE(bytes->empty()) << "an empty chunk";
      out.body += *bytes;
    } else if (kind == "error") {
      out.error = e["message"];
    }
  }
  return out;
}

// Values of the headers with this name, whatever its letter case, in the order they came.
std::vector<std::string> values(const json& pairs, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& p : pairs)
    if (strcasecmp(p[0].get<std::string>().c_str(), name.c_str()) == 0) out.push_back(p[1]);
  return out;
}

json request(std::uint64_t id, std::string method, std::string url, json headers = json::array(),
             std::optional<json> body = std::nullopt) {
  json r = {{"id", id}, {"method", std::move(method)}, {"url", std::move(url)}, {"headers", std::move(headers)}};
  if (body) r["body"] = *body;
  return r;
}

// Header pairs as the page sends them.
json pairs(std::initializer_list<std::pair<std::string, std::string>> list) {
  json out = json::array();
  for (const auto& [name, value] : list) out.push_back(json::array({name, value}));
  return out;
}

std::string args(const json& req) { return json{{"request", req}, {"onEvent", {{"__channel", 1}}}}.dump(); }

// "null", or what the invocation was rejected with.
std::string shown(const Answer& a) { return a ? *a : "rejected: " + a.error(); }

asio::awaitable<void> await_into(asio::awaitable<Answer> fetch, std::optional<Answer>* out) {
  out->emplace(co_await std::move(fetch));
}

// The App as the shell builds it, with a stored connection when one is given.
struct Proxy {
  sf::platform::Runtime runtime;
  sf::app::App app;

  explicit Proxy(std::optional<sf::host::Connection> conn) {
    app.http_client = sf::api::make_http_client(runtime.executor());
    app.connection = std::move(conn);
  }

  void connect(sf::host::Connection conn) {
    std::unique_lock lk(app.connection_lock);
    app.connection = std::move(conn);
  }

  // The proxy's parts as the desktop hands them over.
  sf::api::Proxy parts() {
    return {app.http_client, app.in_flight, [this] { return sf::app::service_connection(app); }, nullptr,
            runtime.blocking_executor()};
  }

  // Calls api_fetch as the bridge does: on this thread, then the awaitable runs on the runtime.
  std::future<void> start(const std::string& args_json, Recorder& rec, std::optional<Answer>& answer) {
    auto fetch = sf::api::api_fetch(parts(), args_json, rec.channel());
    return asio::co_spawn(runtime.executor(), await_into(std::move(fetch), &answer), asio::use_future);
  }

  std::pair<Answer, Outcome> fetch(const json& req) {
    Recorder rec;
    std::optional<Answer> answer;
    start(args(req), rec, answer).get();
    return {std::move(*answer), fold(rec.events())};
  }

  bool table_empty() {
    return app.in_flight.empty();
  }
};

class ApiFetch : public ::testing::Test {
 protected:
  sf::test::TempHome home;
};

class ApiFetchLive : public ApiFetch {
 protected:
  sf::test::StandinService service{home.path()};
  Proxy proxy{service.connection()};
  std::string base = service.connection().url;
  std::string key = service.connection().key;
};

TEST_F(ApiFetch, RejectsWithoutAConnectionOrWithUndecodableArguments) {
  Proxy proxy(std::nullopt);
  const json good = request(1, "GET", "http://127.0.0.1:7000/v1/echo");
  struct Case {
    std::string args;
    std::string rejection;
  };
  const Case cases[] = {
      {args(good), "sallowfen is not running yet"},
      {R"({"onEvent": 1})",
       "invalid args `request` for command `api_fetch`: command api_fetch missing required key request"},
      {args({{"id", 1}, {"method", "GET"}, {"url", "u"}}),
       "invalid args `request` for command `api_fetch`: missing field `headers`"},
  };
  for (const auto& c : cases) {
    Recorder rec;
    std::optional<Answer> answer;
    proxy.start(c.args, rec, answer).get();
    ASSERT_FALSE(*answer) << c.args;
    EXPECT_EQ(answer->error(), c.rejection);
    EXPECT_TRUE(rec.events().empty());
    EXPECT_TRUE(proxy.table_empty());
  }
}

TEST_F(ApiFetch, RefusesBeforeSendingAnything) {
  // Nothing listens on this base URL: every case ends before a connection is tried, except the
  // last, which shows what an unreachable service gives.
  Proxy proxy(sf::host::Connection{"http://127.0.0.1:7000", "secret"});
  struct Case {
    json req;
    std::string message;
  };
  const Case cases[] = {
      {request(1, "GET", "http://127.0.0.1:70001/v1/echo"), "refused: OtherHost"},
      {request(1, "GET", "HTTP://127.0.0.1:7000/v1/echo"), "refused: OtherHost"},
      {request(1, "GET", "http://127.0.0.1:7000?x=1"), "refused: OtherHost"},
      {request(1, "GET", "http://localhost:7000/v1/echo"), "refused: OtherHost"},
      {request(1, "TRACE", "http://example.com/"), "refused: OtherHost"},
      {request(1, "OPTIONS", "http://127.0.0.1:7000/v1/echo"), "refused: BadMethod"},
      {request(1, "", "http://127.0.0.1:7000/v1/echo"), "refused: BadMethod"},
      {request(1, "GET ", "http://127.0.0.1:7000/v1/echo"), "refused: BadMethod"},
      {request(1, "POST", "http://127.0.0.1:7000/v1/echo", json::array(), "abc"), "body: Invalid padding"},
      {request(1, "POST", "http://127.0.0.1:7000/v1/echo", json::array(), "ab$="),
       "body: Invalid symbol 36, offset 2."},
      {request(1, "POST", "http://127.0.0.1:7000/v1/echo", json::array(), "Zg==\n"),
       "body: Invalid symbol 10, offset 4."},
      {request(1, "POST", "http://127.0.0.1:7000/v1/echo", json::array(), "Zh=="),
       "body: Invalid last symbol 104, offset 1."},
      // The body is looked at before the headers.
      {request(1, "POST", "http://127.0.0.1:7000/v1/echo", pairs({{"x", "a\nb"}}), "A"),
       "body: Invalid input length: 1"},
      {request(1, "GET", "http://127.0.0.1:7000/v1/echo", pairs({{"x-note", "a\nb"}})), "builder error"},
      {request(1, "GET", "http://127.0.0.1:7000/v1/echo", pairs({{"x-note", "a\rb"}})), "builder error"},
      {request(1, "GET", "http://127.0.0.1:7000/v1/echo", pairs({{"x-note", "a\x7f"}})), "builder error"},
      {request(1, "GET", "http://127.0.0.1:7000/v1/echo", pairs({{"bad name", "v"}})), "builder error"},
      {request(1, "GET", "http://127.0.0.1:7000/v1/echo", pairs({{"", "v"}})), "builder error"},
      {request(1, "GET", "http://127.0.0.1:7000/v1/echo", pairs({{"x:y", "v"}})), "builder error"},
      {request(1, "GET", "http://127.0.0.1:7000/v1/echo"),
       "error sending request for url (http://127.0.0.1:7000/v1/echo)"},
  };
  for (const auto& c : cases) {
    auto [answer, out] = proxy.fetch(c.req);
    ASSERT_TRUE(answer) << c.req.dump();
    EXPECT_EQ(shown(answer), "null");
    EXPECT_EQ(out.kinds, std::vector<std::string>{"error"}) << c.req.dump();
    EXPECT_EQ(out.error, c.message) << c.req.dump();
    EXPECT_TRUE(proxy.table_empty());
  }
}

TEST_F(ApiFetchLive, SendsTheRequestAsTheRulesHaveIt) {
  const std::string host = base.substr(base.find("//") + 2);
  const std::pair<std::string, std::string> sandbox_token = {"authorization", "Bearer sandbox-token"};
  const std::pair<std::string, std::string> page_key = {"Authorization", placeholder};
  struct Case {
    std::string what;
    std::string stored_url;  // the Connection's url
    json req;
    int status;
    std::vector<std::string> authorization;  // as the service received them
    std::string method = "GET";
  };
  const Case cases[] = {
      {"trailing slashes on the stored URL",
       base + "///",
       request(1, "GET", base + "/v1/echo", pairs({page_key})),
       200,
       {"Bearer " + key}},
      {"the base URL itself has nothing below it, so no key",
       base + "/echo/",
       request(1, "GET", base + "/echo", pairs({page_key, sandbox_token})),
       200,
       {}},
      {"placeholder on /v1/ beside a sandbox token",
       base,
       request(1, "GET", base + "/v1/echo", pairs({page_key, sandbox_token})),
       200,
       {"Bearer " + key, "Bearer sandbox-token"}},
      {"placeholder outside /v1/ removes every authorization",
       base,
       request(1, "GET", base + "/echo", pairs({sandbox_token, page_key})),
       200,
       {}},
      {"a placeholder of another letter case is not recognised",
       base,
       request(1, "GET", base + "/echo", pairs({{"authorization", "bearer " + std::string(placeholder_key)}})),
       200,
       {"bearer " + std::string(placeholder_key)}},
      {"method in lower case", base, request(1, "get", base + "/v1/echo", pairs({page_key})), 200, {"Bearer " + key}},
      {"method in mixed case",
       base,
       request(1, "pAtCh", base + "/v1/echo", pairs({page_key})),
       200,
       {"Bearer " + key},
       "PATCH"},
      {"a dot-dot segment leaves /v1/", base, request(1, "GET", base + "/v1/../echo", pairs({page_key})), 200, {}},
      {"a percent-encoded dot-dot segment leaves /v1/",
       base,
       request(1, "DELETE", base + "/v1/%2e%2E/echo", pairs({page_key})),
       200,
       {},
       "DELETE"},
      {"an encoded slash makes a dot-dot segment too",
       base,
       request(1, "GET", base + "/v1/..%2fecho", pairs({page_key})),
       401,
       {}},
      // Whether a dot segment would stay inside /v1/ is not worked out: no key, so the service says no.
      {"a dot segment inside /v1/ still gets no key",
       base,
       request(1, "GET", base + "/v1/./echo", pairs({page_key})),
       401,
       {}},
      {"dots in the query are no segments",
       base,
       request(1, "GET", base + "/v1/echo?to=/../x", pairs({page_key})),
       200,
       {"Bearer " + key}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    proxy.connect({c.stored_url, key});
    auto [answer, out] = proxy.fetch(c.req);
    EXPECT_EQ(shown(answer), "null");
    ASSERT_EQ(out.kinds.front(), "head");
    EXPECT_EQ(out.kinds.back(), "end");
    ASSERT_EQ(out.status, c.status);
    if (c.status != 200) continue;
    const json echo = out.echo();
    EXPECT_EQ(echo["method"], c.method);
    EXPECT_EQ(values(echo["headers"], "authorization"), c.authorization);
    EXPECT_EQ(values(echo["headers"], "host"), std::vector<std::string>{host});
  }
  EXPECT_TRUE(proxy.table_empty());
}

TEST_F(ApiFetchLive, AUrlWithAControlCharacterIsNeverSent) {
  // The client would read these only up to the NUL: "/v1/.." passes the key rule as text, yet the
  // service would get "GET /" with the key.
  sf::test::set_standin_switches(home.path(), R"({"log_requests": true})");
  const std::string nul(1, '\0');
  const std::string urls[] = {
      base + "/v1/.." + nul,
      base + "/v1/%2e%2e" + nul + "/x",
      base + "/v1/echo" + nul,
      base + "/v1/echo\t",
      base + "/v1/echo\r\nx",
      base + "/v1/echo\x7f",
      base + "/v1/echo\x1b",
  };
  for (const auto& url : urls) {
    auto [answer, out] = proxy.fetch(request(1, "GET", url, pairs({{"authorization", placeholder}})));
    EXPECT_EQ(shown(answer), "null");
    EXPECT_EQ(out.kinds, std::vector<std::string>{"error"}) << json(url).dump();
    EXPECT_EQ(out.error, "builder error") << json(url).dump();
  }
  // A request that is sent shows in the service's log, so an empty log is no log at all.
  auto [answer, out] = proxy.fetch(request(2, "GET", base + "/echo?after", json::array()));
  ASSERT_EQ(out.status, 200);
  std::ifstream log(home.path() / ".sallowfen-standin/requests.jsonl");
  std::vector<std::string> paths;
  for (std::string line; std::getline(log, line);) paths.push_back(json::parse(line)["path"]);
  EXPECT_EQ(paths, std::vector<std::string>{"/echo?after"});
  EXPECT_TRUE(proxy.table_empty());
}

TEST_F(ApiFetchLive, SendsHeadersAndBodiesAsGiven) {
  const std::string host = base.substr(base.find("//") + 2);
  std::string binary(70000, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  struct Case {
    std::string what;
    json req;
    std::string body;
    std::optional<std::string> content_length;                              // none: no such header
    std::vector<std::pair<std::string, std::vector<std::string>>> headers;  // name and the values received
  };
  const Case cases[] = {
      {"the page's Host header is never sent",
       request(1, "GET", base + "/echo", pairs({{"Host", "evil.example"}, {"hOsT", "x"}})),
       "",
       {},
       {{"host", {host}}}},
      {"a repeated name sends every value in order",
       request(1, "GET", base + "/echo", pairs({{"x-a", "1"}, {"x-b", "2"}, {"X-A", "3"}})),
       "",
       {},
       {{"x-a", {"1", "3"}}, {"x-b", {"2"}}}},
      {"an empty value and one with a tab and high bytes",
       request(1, "GET", base + "/echo", pairs({{"x-empty", ""}, {"x-odd", "a\tb\xc3\xa9"}})),
       "",
       {},
       // The echo reads header bytes as Latin-1, so é's two bytes come back as two characters.
       {{"x-empty", {""}}, {"x-odd", {"a\tb\xc3\x83\xc2\xa9"}}}},
      {"an empty body is a body", request(1, "POST", base + "/echo", json::array(), ""), "", "0", {}},
      {"a null body is none", request(1, "POST", base + "/echo", json::array(), nullptr), "", {}, {}},
      {"an absent body is none", request(1, "PUT", base + "/echo"), "", {}, {}},
      {"a binary body arrives unchanged",
       request(1, "PUT", base + "/echo", pairs({{"content-type", "application/octet-stream"}}),
               sf::api::encode_base64(binary)),
       binary,
       std::to_string(binary.size()),
       {{"content-type", {"application/octet-stream"}}}},
      {"a body without a content type gets none",
       request(1, "POST", base + "/echo", json::array(), "e30="),
       "{}",
       "2",
       {{"content-type", {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [answer, out] = proxy.fetch(c.req);
    EXPECT_EQ(shown(answer), "null");
    ASSERT_EQ(out.status, 200) << out.error;
    const json echo = out.echo();
    EXPECT_EQ(sf::api::decode_base64(echo["body"].get<std::string>()).value(), c.body);
    const auto lengths = values(echo["headers"], "content-length");
    if (c.content_length)
      EXPECT_EQ(lengths, std::vector<std::string>{*c.content_length});
    else
      EXPECT_TRUE(lengths.empty());
    for (const auto& [name, expected] : c.headers) EXPECT_EQ(values(echo["headers"], name), expected) << name;
  }
}

TEST_F(ApiFetchLive, StreamsTheAnswerBack) {
  const std::string path = "/echo/stream?bytes=300000&chunk=7000";
  auto [answer, out] = proxy.fetch(request(1, "GET", base + path));
  EXPECT_EQ(shown(answer), "null");
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.kinds.front(), "head");
  EXPECT_EQ(out.kinds.back(), "end");
  ASSERT_EQ(out.body.size(), 300000u);
  for (std::size_t i = 0; i < out.body.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(out.body[i]), i % 256) << i;
  for (const auto& pair : out.headers) {
    const std::string name = pair[0];
    for (char ch : name) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << name;
  }

  struct Case {
    std::string what;
    json req;
    int status;
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      {"HEAD gives a head and an end", request(1, "HEAD", base + "/echo"), 200, {"head", "end"}},
      // A HEAD never sends a body, nor waits for one.
      {"HEAD with an empty body", request(1, "HEAD", base + "/echo", json::array(), ""), 200, {"head", "end"}},
      {"HEAD with a body", request(1, "head", base + "/echo", json::array(), "aGk="), 200, {"head", "end"}},
      {"a redirect comes back, not followed",
       request(1, "GET", base + "/echo/redirect?to=/echo&code=302"),
       302,
       {"head", "end"}},
      {"an error status is an answer like any other",
       request(1, "POST", base + "/echo/status?code=503"),
       503,
       {"head", "chunk", "end"}},
      {"an empty body gives no chunk", request(1, "GET", base + "/echo/status?code=204"), 204, {"head", "end"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [a, o] = proxy.fetch(c.req);
    EXPECT_EQ(shown(a), "null");
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.kinds, c.kinds);
  }

  auto [a, redirect] = proxy.fetch(request(1, "GET", base + "/echo/redirect?to=/echo&code=307"));
  EXPECT_EQ(values(redirect.headers, "location"), std::vector<std::string>{"/echo"});
}

TEST_F(ApiFetchLive, LeavesOutResponseHeadersWithBytesAboveTilde) {
  // The redirect's location carries "é" as UTF-8 bytes.
  auto [answer, out] = proxy.fetch(request(1, "GET", base + "/echo/redirect?to=/caf%C3%A9&code=302"));
  EXPECT_EQ(out.status, 302);
  std::vector<std::string> names;
  for (const auto& pair : out.headers) names.push_back(pair[0]);
  EXPECT_EQ(values(out.headers, "location"), std::vector<std::string>{});
  // The others keep the order the service sent them in.
  const std::vector<std::string> expected = {"content-length", "content-type", "date", "server"};
  EXPECT_EQ(names, expected);
}

// A loopback server that answers every request with the same bytes and closes the connection.
class CannedServer {
 public:
  explicit CannedServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("no listening socket");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    for (;;) {
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      for (std::size_t done = 0; done < answer_.size();) {
        const ssize_t n = ::write(conn, answer_.data() + done, answer_.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(conn);
    }
  }

  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(ApiFetch, LeavesOutResponseHeadersWhoseNameIsNoToken) {
  // The page's response refuses such a name, and with it the whole response.
  struct Case {
    std::string what;
    std::string line;  // as the service sends it
  };
  const Case cases[] = {
      {"blanks in the name", "X Bad Name: 1"},
      {"bytes above tilde", "\xff\xfe: 2"},
      {"UTF-8 in the name", "caf\xc3\xa9: 3"},
      {"a separator in the name", "x(note): 4"},
      {"a control character in the name", "x\x01y: 5"},
      {"a blank before the colon", "x-late : 6"},
      {"no name", ": 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-First: a\r\n" + c.line +
                        "\r\nX-Marks!#$%&'*+-.^_`|~: b\r\nConnection: close\r\n\r\nok");
    Proxy proxy(sf::host::Connection{server.url(), "secret"});
    auto [answer, out] = proxy.fetch(request(1, "GET", server.url() + "/x"));
    EXPECT_EQ(shown(answer), "null");
    ASSERT_EQ(out.kinds, (std::vector<std::string>{"head", "chunk", "end"})) << out.error;
    EXPECT_EQ(out.body, "ok");
    std::vector<std::string> names;
    for (const auto& pair : out.headers) names.push_back(pair[0]);
    const std::vector<std::string> expected = {"content-length", "x-first", "x-marks!#$%&'*+-.^_`|~", "connection"};
    EXPECT_EQ(names, expected);
  }
}

TEST_F(ApiFetchLive, ABodyCutOffEndsWithAnError) {
  const std::string url = base + "/echo/cut?bytes=200000";
  auto [answer, out] = proxy.fetch(request(1, "GET", url));
  EXPECT_EQ(shown(*answer), "null");
  EXPECT_EQ(out.kinds.front(), "head");
  EXPECT_EQ(out.kinds.back(), "error");
  EXPECT_EQ(out.error, "request or response body error for url (" + url + ")");
  EXPECT_LT(out.body.size(), 200000u);
}

TEST_F(ApiFetchLive, AbortMidStreamSendsNothingMore) {
  Recorder rec;
  // The page aborts as soon as it has seen the first piece of a stream that would run for minutes.
  rec.hook = [this](const std::string& message) {
    if (json::parse(message)["kind"] == "chunk") sf::api::api_abort(proxy.app.in_flight, 9);
    return true;
  };
  std::optional<Answer> answer;
  proxy.start(args(request(9, "GET", base + "/echo/stream?bytes=100000000&chunk=1000&delay=20")), rec, answer).get();
  EXPECT_EQ(shown(*answer), "null");
  EXPECT_EQ(fold(rec.events()).kinds, (std::vector<std::string>{"head", "chunk"}));
  EXPECT_TRUE(proxy.table_empty());
}

TEST_F(ApiFetchLive, AbortRightAfterTheCallSendsNothing) {
  // The bridge calls api_fetch and, before the runtime has run any of it, the page aborts.
  Recorder rec;
  auto fetch = sf::api::api_fetch(proxy.parts(), args(request(4, "GET", base + "/echo")), rec.channel());
  sf::api::api_abort(proxy.app.in_flight, 4);
  std::optional<Answer> answer;
  proxy.runtime.block_on(await_into(std::move(fetch), &answer));
  EXPECT_EQ(shown(*answer), "null");
  EXPECT_TRUE(rec.events().empty());
  EXPECT_TRUE(proxy.table_empty());
}

TEST_F(ApiFetchLive, APageThatIsGoneEndsTheRequest) {
  Recorder rec;
  rec.hook = [](const std::string& message) { return json::parse(message)["kind"] != "chunk"; };
  std::optional<Answer> answer;
  proxy.start(args(request(3, "GET", base + "/echo/stream?bytes=100000000&chunk=1000&delay=20")), rec, answer).get();
  EXPECT_EQ(shown(*answer), "null");
  EXPECT_EQ(fold(rec.events()).kinds, (std::vector<std::string>{"head", "chunk"}));
  EXPECT_TRUE(proxy.table_empty());
}

TEST_F(ApiFetchLive, WhatALargeResponsePassedThroughIsGivenBackOnThePool) {
  // Given back once the response has ended: a walk over the allocator's heaps that takes a good
  // part of a second per GiB, holding each heap's lock in turn, on the pool for blocking work rather
  // than on a worker of the runtime, and only after a response large enough to leave something
  // there. The test's own context plays that pool: what it has to run is the walk.
  struct Case {
    std::string what;
    std::string url;
    bool read;  // the page takes every message at once; otherwise none, and aborts once the bound is under way
    bool given_back;
  };
  const Case cases[] = {
      {"a stream the page left unread", base + "/echo/stream?bytes=17179869184&chunk=65536", false, true},
      {"a large body the page read as it came", base + "/echo/stream?bytes=4194304&chunk=65536", true, true},
      {"a small body", base + "/echo/stream?bytes=65536&chunk=4096", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    asio::io_context pool;
    const auto work = asio::make_work_guard(pool);
    auto parts = proxy.parts();
    parts.blocking = pool.get_executor();

    std::mutex m;
    std::size_t unread = 0;
    std::vector<std::function<void()>> held;  // never called
    auto channel = [&](std::string message, std::function<void()> taken) {
      if (!taken) return true;
      if (c.read) {
        taken();
        return true;
      }
      std::lock_guard lk(m);
      unread += message.size();
      held.push_back(std::move(taken));
      return true;
    };
    std::optional<Answer> answer;
    auto done = asio::co_spawn(proxy.runtime.executor(),
                               await_into(sf::api::api_fetch(parts, args(request(8, "GET", c.url)), channel), &answer),
                               asio::use_future);
    if (!c.read) {
      ASSERT_TRUE(sf::test::wait_until([&] {
        std::lock_guard lk(m);
        return unread >= sf::api::max_in_transit;
      }));
      sf::api::api_abort(proxy.app.in_flight, 8);
    }
    done.get();
    EXPECT_EQ(shown(*answer), "null");
    // Handed to the pool before the invocation answers.
    if (c.given_back)
      EXPECT_TRUE(sf::test::wait_until([&] { return pool.poll() > 0; }));
    else
      EXPECT_EQ(pool.poll(), 0u);
  }
}

TEST_F(ApiFetch, AChildProcessInheritsNothingOfTheClient) {
  // The web engine starts its processes with every descriptor the program has open: one that held
  // a connection would keep it open after the program closed it, and libcurl makes a socket pair
  // of its own for its connection pool.
  const auto before = sf::test::inherited_by_a_child();
  sf::test::StandinService service{home.path()};
  Proxy proxy{service.connection()};
  const std::string base = service.connection().url;
  Recorder rec;
  std::optional<Answer> answer;
  auto done = proxy.start(args(request(5, "GET", base + "/echo/stream?bytes=100&chunk=1&delay=60000")), rec, answer);
  rec.wait_for("chunk");
  ASSERT_GT(sf::test::connections_to(std::stoi(base.substr(base.rfind(':') + 1))), 0u);

  EXPECT_EQ(sf::test::inherited_by_a_child(), before);

  sf::api::api_abort(proxy.app.in_flight, 5);
  done.get();
}

TEST_F(ApiFetchLive, TwoRequestsWithOneId) {
  const std::string endless = base + "/echo/stream?bytes=100000000&chunk=100&delay=50";
  const std::string slow = base + "/echo/stream?bytes=2000&chunk=100&delay=50";

  // The later request owns the id: an abort reaches it and not the earlier one.
  {
    Recorder first, second;
    std::optional<Answer> a1, a2;
    auto f1 = proxy.start(args(request(5, "GET", slow)), first, a1);
    auto f2 = proxy.start(args(request(5, "GET", endless)), second, a2);
    second.wait_for("chunk");
    sf::api::api_abort(proxy.app.in_flight, 5);
    f2.get();
    f1.get();
    EXPECT_EQ(shown(*a1), "null");
    EXPECT_EQ(shown(*a2), "null");
    EXPECT_EQ(fold(first.events()).kinds.back(), "end");
    EXPECT_EQ(fold(first.events()).body.size(), 2000u);
    EXPECT_NE(fold(second.events()).kinds.back(), "end");
  }
  EXPECT_TRUE(proxy.table_empty());

  // The earlier request ending first leaves the later one abortable. The later one would end by
  // itself after a few seconds, so a table that lost it shows as an "end" rather than a hang.
  {
    Recorder first, second;
    std::optional<Answer> a1, a2;
    auto f1 = proxy.start(args(request(6, "GET", base + "/echo")), first, a1);
    auto f2 = proxy.start(args(request(6, "GET", base + "/echo/stream?bytes=4000&chunk=100&delay=100")), second, a2);
    f1.get();
    second.wait_for("chunk");
    sf::api::api_abort(proxy.app.in_flight, 6);
    f2.get();
    EXPECT_EQ(fold(first.events()).kinds.back(), "end");
    EXPECT_NE(fold(second.events()).kinds.back(), "end");
  }
  EXPECT_TRUE(proxy.table_empty());
}

TEST_F(ApiFetchLive, AbortArguments) {
  struct Case {
    std::string args;
    std::optional<std::string> rejection;
  };
  const Case cases[] = {
      {R"({"id": 12345})", std::nullopt},
      {R"({"id": 18446744073709551615})", std::nullopt},
      {R"({"id": -1})", "invalid args `id` for command `api_abort`: invalid value: integer `-1`, expected u64"},
      {R"({"id": 1.5})", "invalid args `id` for command `api_abort`: invalid type: floating point `1.5`, expected u64"},
      {R"({"id": "1"})", "invalid args `id` for command `api_abort`: invalid type: string \"1\", expected u64"},
  };
  for (const auto& c : cases) {
    auto r = sf::api::api_abort(proxy.app.in_flight, c.args);
    if (c.rejection)
      EXPECT_EQ(r.error(), *c.rejection);
    else
      EXPECT_EQ(*r, "null");
  }
}

TEST_F(ApiFetchLive, NeverUsesAProxyForTheService) {
  sf::test::EnvScope env;
  for (const char* var : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) env.set(var, "http://127.0.0.1:9");
  env.set("no_proxy", std::nullopt);
  env.set("NO_PROXY", std::nullopt);
  auto [answer, out] = proxy.fetch(request(1, "GET", base + "/v1/echo", pairs({{"authorization", placeholder}})));
  EXPECT_EQ(out.status, 200) << out.error;
}

}  // namespace
