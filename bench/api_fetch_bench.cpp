// What the page's HTTP proxy costs, against the stand-in service on loopback:
// - the throughput of a 64 MiB streamed response through api_fetch, into a channel that parses
//   each message and decodes its base64 as the page will, against `curl -o /dev/null` of the
//   same URL, timed by curl itself (its transfer, not its process's start);
// - the latency that api_fetch adds to a small GET (median and p99), against the same request
//   made with libcurl directly on a kept-alive connection.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <tuple>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "app/app.hpp"
#include "platform/allocator.hpp"
#include "platform/runtime.hpp"
#include "support/standin_service.hpp"
#include "support/temp_home.hpp"

namespace {

namespace asio = boost::asio;
using clock_type = std::chrono::steady_clock;
using Answer = sf::Result<std::string, std::string>;

constexpr std::size_t stream_size = std::size_t{64} << 20;
constexpr int stream_runs = 5;
constexpr int latency_runs = 400;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

asio::awaitable<void> await_into(asio::awaitable<Answer> fetch, std::optional<Answer>* out) {
  out->emplace(co_await std::move(fetch));
}

// Stands in for the page's JavaScript (the page itself is measured in the real window by
// ipc_fetch_bench): the channel hands each message to another thread, as the bridge hands it to the main loop and the web view, and that thread takes
// it apart and decodes a chunk's base64. A chunk is one long string: JSON.parse costs about a copy
// of it, while the C++ JSON reader goes byte by byte and would measure itself rather than the
// proxy; so a chunk's framing is checked and its data copied out, and the other messages parsed.
class Page {
 public:
  explicit Page(bool decode) : decode_(decode), thread_([this] { run(); }) {}
  ~Page() {
    take("", nullptr);
    thread_.join();
  }

  sf::api::Channel channel() {
    return [this](std::string message, std::function<void()> taken) {
      take(std::move(message), std::move(taken));
      return true;
    };
  }

  // Waits until the body's end has been read; the bytes it delivered. The page is then ready for
  // the next request.
  std::size_t wait_for_end() {
    std::unique_lock lk(m_);
    changed_.wait(lk, [&] { return ended_; });
    ended_ = false;
    return std::exchange(bytes_, 0);
  }

 private:
  void take(std::string message, std::function<void()> taken) {
    {
      std::lock_guard lk(m_);
      queue_.emplace_back(std::move(message), std::move(taken));
    }
    changed_.notify_all();
  }

  void run() {
    static constexpr std::string_view chunk_start = R"({"kind":"chunk","data":")";
    for (;;) {
      std::string message;
      std::function<void()> taken;
      {
        std::unique_lock lk(m_);
        changed_.wait(lk, [&] { return !queue_.empty(); });
        std::tie(message, taken) = std::move(queue_.front());
        queue_.pop_front();
      }
      if (message.empty()) return;
      std::size_t got = 0;
      bool end = false;
      if (message.starts_with(chunk_start) && message.ends_with(R"("})")) {
        const std::size_t len = message.size() - chunk_start.size() - 2;
        got = decode_ ? sf::api::decode_base64(message.substr(chunk_start.size(), len)).value().size() : len / 4 * 3;
      } else {
        end = nlohmann::json::parse(message)["kind"] == "end";
      }
      if (taken) taken();
      {
        std::lock_guard lk(m_);
        bytes_ += got;
        ended_ = ended_ || end;
      }
      if (end) changed_.notify_all();
    }
  }

  bool decode_;
  std::mutex m_;
  std::condition_variable changed_;
  std::deque<std::pair<std::string, std::function<void()>>> queue_;
  std::size_t bytes_ = 0;
  bool ended_ = false;
  std::thread thread_;
};

// One api_fetch as the bridge makes it; the bytes the page received.
std::size_t fetch(sf::platform::Runtime& rt, sf::app::App& app, Page& page, const std::string& url) {
  sf::api::ApiRequest request{
      1, "GET", url, {{"authorization", "Bearer " + std::string(sf::api::placeholder_key)}}, {}};
  std::optional<Answer> answer;
  const sf::api::Proxy proxy{app.http_client, app.in_flight, [&app] { return sf::app::service_connection(app); },
                             nullptr, rt.blocking_executor()};
  rt.block_on(await_into(sf::api::api_fetch(proxy, std::move(request), page.channel()), &answer));
  return page.wait_for_end();
}

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// Runs a curl command that writes its time_total and nothing else; the seconds, or nothing when it fails.
std::optional<double> curl_seconds(const std::string& cmd) {
  FILE* out = ::popen(cmd.c_str(), "r");
  if (out == nullptr) return std::nullopt;
  double seconds = 0;
  const bool read = std::fscanf(out, "%lf", &seconds) == 1;
  if (::pclose(out) != 0 || !read) return std::nullopt;
  return seconds;
}

struct Throughput {
  double decoding = 0, counting = 0, curl = 0;  // seconds, medians
};

// Returns nothing when a transfer fails.
std::optional<Throughput> measure_stream(sf::platform::Runtime& rt, sf::app::App& app, const std::string& url,
                                         const std::string& key) {
  std::vector<double> decoding, counting, curl;
  // Without decoding the page only counts, which leaves the proxy's own cost.
  Page decoding_page(true), counting_page(false);
  // curl's own figure for its transfer, without the start of its process (30 to 60 ms here).
  const std::string cmd = "curl -sf -o /dev/null -w '%{time_total}' --noproxy '*' -H 'authorization: Bearer " + key +
                          "' '" + url + "'";
  for (int run = 0; run < stream_runs; ++run) {
    auto t0 = clock_type::now();
    const std::size_t got = fetch(rt, app, decoding_page, url);
    decoding.push_back(seconds_since(t0));
    if (got != stream_size) {
      std::fprintf(stderr, "api_fetch delivered %zu of %zu bytes\n", got, stream_size);
      return std::nullopt;
    }
    t0 = clock_type::now();
    fetch(rt, app, counting_page, url);
    counting.push_back(seconds_since(t0));
    const auto transfer = curl_seconds(cmd);
    if (!transfer) return std::nullopt;
    curl.push_back(*transfer);
  }
  return Throughput{percentile(decoding, 0.5), percentile(counting, 0.5), percentile(curl, 0.5)};
}

void print(const Throughput& t) {
  const double mib = static_cast<double>(stream_size >> 20);
  std::printf("  api_fetch, page decoding:      %.3f s (%.0f MiB/s)\n", t.decoding, mib / t.decoding);
  std::printf("  api_fetch, page only counting: %.3f s (%.0f MiB/s)\n", t.counting, mib / t.counting);
  std::printf("  curl -o /dev/null (transfer):  %.3f s (%.0f MiB/s)\n", t.curl, mib / t.curl);
  std::printf("  ratio (ours / direct): %.2f\n", t.curl / t.decoding);
}

}  // namespace

int main() {
  sf::platform::tune_allocator();  // as the program does at start
  sf::test::TempHome home;
  sf::test::StandinService service(home.path());
  const std::string base = service.connection().url;
  const std::string key = service.connection().key;

  sf::platform::Runtime rt;
  sf::app::App app;
  app.http_client = sf::api::make_http_client(rt.executor());
  app.connection = service.connection();

  const std::string stream_url = base + "/v1/echo/stream?bytes=" + std::to_string(stream_size) + "&chunk=65536";
  const std::string small_url = base + "/v1/echo";

  std::printf(
      "A thread stands in for the page's JavaScript, taking each message apart and decoding the\n"
      "chunks' base64 in C++ (ipc_fetch_bench measures the page itself, in the real window).\n"
      "The yardstick changed: curl is timed by its own transfer figure, without the start of its\n"
      "process (30 to 60 ms here), so ratios printed before that change are not comparable.\n\n");

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* direct = curl_easy_init();
  const std::string auth = "authorization: Bearer " + key;
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  curl_easy_setopt(direct, CURLOPT_URL, small_url.c_str());
  curl_easy_setopt(direct, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(direct, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(direct, CURLOPT_WRITEFUNCTION, &discard);
  std::vector<double> proxied, plain;
  Page page(true);
  for (int i = 0; i < latency_runs + 20; ++i) {
    auto t0 = clock_type::now();
    fetch(rt, app, page, small_url);
    const double a = seconds_since(t0);
    t0 = clock_type::now();
    if (curl_easy_perform(direct) != CURLE_OK) return 1;
    const double b = seconds_since(t0);
    if (i >= 20) {  // the first ones open connections
      proxied.push_back(a);
      plain.push_back(b);
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(direct);
  std::printf("small GET, %d runs each\n", latency_runs);
  std::printf("  api_fetch: median %.3f ms, p99 %.3f ms\n", percentile(proxied, 0.5) * 1e3,
              percentile(proxied, 0.99) * 1e3);
  std::printf("  libcurl:   median %.3f ms, p99 %.3f ms\n", percentile(plain, 0.5) * 1e3,
              percentile(plain, 0.99) * 1e3);
  std::printf("  added: median %.3f ms, p99 %.3f ms\n\n",
              (percentile(proxied, 0.5) - percentile(plain, 0.5)) * 1e3,
              (percentile(proxied, 0.99) - percentile(plain, 0.99)) * 1e3);

  std::printf("64 MiB streamed, median of %d runs\n", stream_runs);
  auto measured = measure_stream(rt, app, stream_url, key);
  if (!measured) return 1;
  print(*measured);
  return 0;
}
