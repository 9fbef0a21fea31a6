/*
 * Starts a small web server inside a sandbox and proves its page can be fetched through an exposed
 * URL. There are three steps: start a shell process that writes a one-line page and serves it on
 * port 8080, wait on that process's ready endpoint, and expose the port. The exposed URL is then
 * polled until a 2xx answer contains the marker. Each request goes through fetch and the body
 * helpers, and the process id from the start answer names the process in every later path. When
 * readiness or serving fails, the error text ends with the process record and its output from
 * server_process_report.
 */
#include "selftest/preview.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

#include "host/errors.hpp"
#include "platform/environment.hpp"
#include "util/text.hpp"

namespace asio = boost::asio;

namespace sf::selftest {
namespace {

// The page is written before `exec`, so index.html holds exactly the marker text; `exec` replaces
// the shell, so the started process is the server itself.
constexpr std::string_view server_script =
    "mkdir -p preview && cd preview && printf 'hello from sallowfen' > index.html && exec python3 -m http.server 8080";
// Must match the text printf writes in server_script; the page check looks for it anywhere in the
// decoded body.
constexpr std::string_view page_marker = "hello from sallowfen";
constexpr int port = 8080;
// 60 attempts with 500 ms pauses give the exposed URL about 30 seconds, plus each fetch's own
// time.
constexpr int page_attempts = 60;
constexpr auto attempt_pause = std::chrono::milliseconds(500);
// How many characters of the last page body go into the failure text.
constexpr std::size_t answer_shown = 500;

// Takes and returns the request by value, so a call can build and send it in one expression.
http::Request with_json(http::Request request, const nlohmann::ordered_json& body) {
  request.headers.emplace_back("content-type", "application/json");
  request.body = body.dump();
  return request;
}

std::string status_and_body(const Answer& answer) {
  return host::status_with_reason(answer.status) + " " + body_text(answer);
}

bool success(const Answer& answer) { return answer.status >= 200 && answer.status <= 299; }

}  // namespace

// Differs between processes and stays the same within one, so any repeated start in this run
// carries the same idempotency key.
std::string run_name() { return "desktop-self-test-" + std::to_string(platform::process_id()); }

asio::awaitable<Result<std::string, std::string>> check_preview(const SandboxAccess& sandbox) {
  http::Client& client = *sandbox.client;

  // Bodies are built before any co_await: GCC 12 miscompiles braced lists around co_await expressions.
  const nlohmann::ordered_json start_body = {{"command", nlohmann::ordered_json::array({"sh", "-c", server_script})}};
  const nlohmann::ordered_json ready_body = {{"kind", "port"}, {"port", port}, {"mode", "http"}, {"timeout", 60}};
  const nlohmann::ordered_json expose_body = {{"port", port}};

  http::Request start = sandbox_request(sandbox, "POST", "/processes");
  start.headers.emplace_back("idempotency-key", run_name());
  auto started = co_await fetch(client, with_json(std::move(start), start_body));
  if (!started) co_return Err(started.error().text());
  if (!success(*started)) co_return Err("starting the preview server: " + status_and_body(*started));
  auto process = body_json(*started);
  if (!process) co_return Err(std::move(process).error());
  const auto id = process->find("id");
  // A missing or non-string id becomes an empty string rather than an error here.
  const std::string process_id = id != process->end() && id->is_string() ? id->get<std::string>() : std::string();

  const std::string ready_path = "/processes/" + path_segment(process_id) + "/ready";
  auto ready = co_await fetch(client, with_json(sandbox_request(sandbox, "POST", ready_path), ready_body));
  if (!ready) co_return Err(ready.error().text());
  if (!success(*ready)) {
    const std::string body = body_text(*ready);
    // The body is captured before this await; the report adds the process record and what it
    // printed so far.
    const std::string report = co_await server_process_report(sandbox, process_id);
    co_return Err("the preview server never listened: " + body + "; " + report);
  }

  auto exposed = co_await fetch(client, with_json(sandbox_request(sandbox, "POST", "/ports"), expose_body));
  if (!exposed) co_return Err(exposed.error().text());
  if (!success(*exposed)) co_return Err("exposing port 8080: " + status_and_body(*exposed));
  auto exposure = body_json(*exposed);
  if (!exposure) co_return Err(std::move(exposure).error());
  const auto url = exposure->find("url");
  // The whole answer is quoted when it has no string "url".
  if (url == exposure->end() || !url->is_string()) co_return Err("expose answered " + exposure->dump());
  const std::string preview_url = url->get<std::string>();

  std::string last_answer;
  // One timer is re-armed for every pause.
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (int attempt = 0; attempt < page_attempts; ++attempt) {
    http::Request get{.method = "GET", .url = preview_url, .headers = {}, .body = {}};
    auto page = co_await fetch(client, std::move(get));
    if (page) {
      const std::string body = body_text(*page);
      // Success needs both a 2xx status and the marker.
      if (success(*page) && body.find(page_marker) != std::string::npos) co_return preview_url;
      // Only the latest attempt's answer is kept, cut to its first 500 characters.
      last_answer = host::status_with_reason(page->status) + " " + std::string(text::first_scalars(body, answer_shown));
    } else {
      // No answer at all: the client's error text stands in.
      last_answer = page.error().text();
    }
    pause.expires_after(attempt_pause);
    co_await pause.async_wait(asio::use_awaitable);
  }
  // Reached only after all 60 attempts failed.
  const std::string report = co_await server_process_report(sandbox, process_id);
  co_return Err("the preview at " + preview_url + " never served the page; it last answered " + last_answer + "; " +
                report);
}

}  // namespace sf::selftest
