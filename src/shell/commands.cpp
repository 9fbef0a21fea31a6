/*
 * Dispatches the page's bridge commands by name: commands with a ready answer are resolved at
 * once, and the ones that wait on the host, the API or window creation run as coroutines on the
 * context's executor. Each coroutine resolves or rejects the invocation's Responder, and the
 * completion handler that `spawn` attaches turns an escaped exception into a rejection, so the
 * page is answered either way. The argument readers reject the invocation themselves, so a branch
 * that gets nothing back simply stops. `invoke_handler` returns false only for a command name it
 * does not know.
 */
#include "shell/commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <exception>
#include <nlohmann/json.hpp>

#include "api/api.hpp"
#include "app/app.hpp"
#include "host/doctor.hpp"
#include "host/errors.hpp"
#include "host/mcp_spec.hpp"
#include "host/progress.hpp"
#include "pins/pins.hpp"
#include "platform/build_info.hpp"
#include "shell/origin.hpp"

namespace sf::shell {
namespace {

constexpr std::string_view not_built_agents = "connecting agent tools is not part of this build yet";

// A task's failure that escaped as an exception still answers the page.
void on_task_end(const Responder& r, std::exception_ptr e) {
  // A null pointer means the task ended without throwing and has taken its own answer path.
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    // If the task had already answered before it threw, this reject is ignored, since the first
    // answer wins.
    r.reject(ex.what());
  } catch (...) {
    r.reject("the command failed");
  }
}

template <class Task>
void spawn(CommandContext& ctx, Responder r, Task task) {
  // The completion handler holds its own copy of the Responder, so the answer handle lives until
  // the coroutine has finished or failed.
  boost::asio::co_spawn(ctx.executor, std::move(task), [r](std::exception_ptr e) { on_task_end(r, e); });
}

boost::asio::awaitable<void> host_start_task(app::App& app, Channel progress, Responder r) {
  // The sink drops `send`'s result, so progress reports to a page that has gone do not stop the
  // start.
  host::ProgressSink sink = [progress](const host::Progress& p) { progress.send(host::progress_json(p)); };
  auto answer = co_await app::host_start(app, std::move(sink));
  if (answer)
    r.resolve(std::move(*answer));
  else
    r.reject(std::move(answer).error());
}

boost::asio::awaitable<void> api_fetch_task(boost::asio::awaitable<Result<std::string, std::string>> fetch,
                                            Responder r) {
  auto answer = co_await std::move(fetch);
  if (answer)
    r.resolve(std::move(*answer));
  else
    r.reject(std::move(answer).error());
}

boost::asio::awaitable<void> host_doctor_task(app::App& app, Responder r) {
  auto report = co_await host::host_doctor(app.host);
  if (report)
    r.resolve(report->dump());
  else
    r.reject(host::display(report.error()));
}

boost::asio::awaitable<void> open_preview_task(CommandContext& ctx, std::string url, std::string title,
                                               Responder r, MainPoster post) {
  auto connection = app::service_connection(ctx.app);
  // Each failure to parse an origin rejects with the parser's own text.
  if (!connection) co_return r.reject(std::move(connection).error());
  auto service = origin_of(connection->url);
  if (!service) co_return r.reject(std::move(service).error());
  auto target = origin_of(url);
  if (!target) co_return r.reject(std::move(target).error());
  if (!same_origin(*service, *target)) co_return r.reject(url + " is not this machine's sallowfen");

  // Windows are created on the main thread. `ctx` is captured by reference, so it must outlive the
  // posted task.
  post([&ctx, url = std::move(url), title = std::move(title), r] {
    WindowConfig config;
    // Counting starts at the number of open windows, and labels that are already taken are
    // skipped.
    config.label = preview_label(ctx.windows.count(), ctx.windows.exists);
    config.title = title;
    config.width = 1100;
    config.height = 760;
    config.url = url;
    auto made = ctx.windows.create(config);
    if (made)
      r.resolve("null");
    else
      r.reject(std::move(made).error());
  });
}

std::string mcp_server_json(const app::App& app) {
  switch (app.host.kind) {
    // The spec depends on how the host layer runs. Native, and any kind not listed here, falls
    // through to the native spec after the switch.
    case host::HostKind::wsl: return host::mcp_spec_json(host::mcp_spec_wsl());
    case host::HostKind::lima: return host::mcp_spec_json(host::mcp_spec_lima(app.host.data_dir));
    case host::HostKind::native: break;
  }
  return host::mcp_spec_json(host::mcp_spec_native());
}

}  // namespace

std::string host_info_json(const app::App& app) {
  // ordered_json keeps insertion order, so the text always lists os, arch, layer, sallowfen and
  // app in that order.
  nlohmann::ordered_json info{{"os", platform::build_os},
                              {"arch", platform::build_arch},
                              {"layer", host::display_name(app.host.kind)},
                              {"sallowfen", pins::pins().sallowfen.version},
                              {"app", SF_APP_VERSION}};
  return info.dump();
}

std::string preview_label(std::size_t open_windows, const std::function<bool(const std::string&)>& in_use) {
  // With preview-0 and preview-2 open (count 2), preview-2 is in use, so preview-3 is returned.
  for (std::size_t n = open_windows;; ++n) {
    std::string label = "preview-" + std::to_string(n);
    if (!in_use(label)) return label;
  }
}

bool invoke_handler(CommandContext& ctx, Invocation& inv) {
  const std::string& c = inv.command;
  const Responder& r = inv.responder;
  if (c == "host_info") {
    r.resolve(host_info_json(ctx.app));
  } else if (c == "host_start") {
    // A missing or malformed onProgress has already been rejected by the reader, so nothing
    // further happens.
    auto progress = arg_channel(inv, "onProgress");
    if (progress) spawn(ctx, r, host_start_task(ctx.app, std::move(*progress), r));
  } else if (c == "host_doctor") {
    spawn(ctx, r, host_doctor_task(ctx.app, r));
  } else if (c == "api_fetch") {
    // onEvent is read only after the request object checks out, so a bad call gets exactly one
    // rejection.
    auto events = arg_object(inv, "request") ? arg_channel(inv, "onEvent") : std::nullopt;
    if (events) {
      // Called here, on the main thread, so that the request is in flight (and abortable) before
      // any later invocation runs.
      auto send = [ch = *events](std::string json) { return ch.send(std::move(json)); };
      // The whole argument object, including the onEvent channel marker, goes to api_fetch as JSON
      // text.
      auto fetch = api::api_fetch(ctx.app, inv.args.dump(), std::move(send));
      spawn(ctx, r, api_fetch_task(std::move(fetch), r));
    }
  } else if (c == "api_abort") {
    // The page gets null straight away, whatever the id refers to.
    if (auto id = arg_u64(inv, "id")) {
      api::api_abort(ctx.app, *id);
      r.resolve("null");
    }
  } else if (c == "agents_list") {
    r.reject(std::string(not_built_agents));
  } else if (c == "agent_connect" || c == "agent_disconnect") {
    // The id is still checked, so a malformed call gets the invalid-args text rather than the
    // not-built text.
    if (arg_string(inv, "id")) r.reject(std::string(not_built_agents));
  } else if (c == "mcp_server") {
    r.resolve(mcp_server_json(ctx.app));
  } else if (c == "open_preview") {
    auto url = arg_string(inv, "url");
    // The title is read only when the url was valid, so a bad call is rejected only once.
    auto title = url ? arg_string(inv, "title") : std::nullopt;
    if (url && title) spawn(ctx, r, open_preview_task(ctx, std::move(*url), std::move(*title), r, inv.post));
  } else {
    return false;
  }
  return true;
}

}  // namespace sf::shell
