// api_fetch and api_abort: the page's HTTP proxy.
#include "api/api.hpp"
#include "app/app.hpp"
#include "desktop/commands/table.hpp"

namespace sf::desktop {
namespace {

api::Proxy proxy_of(CommandContext& ctx, api::Owner page) {
  app::App& app = ctx.app;
  return api::Proxy{app.http_client, app.in_flight, [&app] { return app::service_connection(app); }, page,
                    ctx.blocking};
}

void api_fetch(CommandContext& ctx, shell::Invocation& inv) {
  json::Value* request = shell::arg_object(inv, "request");
  auto events = request != nullptr ? shell::arg_channel(inv, "onEvent") : std::nullopt;
  if (!events) return;
  // Read from the bridge's own reading of the message: the main thread reads a large body once.
  auto decoded = api::take_fetch_request(*request);
  if (!decoded) return inv.responder.reject(std::move(decoded).error());
  // Called here, on the main thread, so that the request is in flight (and abortable) before any
  // later invocation runs.
  auto send = [ch = *events](std::string json, shell::Taken taken) {
    return ch.send(std::move(json), std::move(taken));
  };
  auto proxy = proxy_of(ctx, inv.page.get());
  proxy.reach = [ch = *events](shell::Taken reached) { ch.reach(std::move(reached)); };
  respond(ctx, inv.responder, api::api_fetch(proxy, std::move(decoded).value(), std::move(send)));
}

void api_abort(CommandContext& ctx, shell::Invocation& inv) {
  if (auto id = shell::arg_u64(inv, "id")) {
    api::api_abort(ctx.app.in_flight, *id);
    inv.responder.resolve("null");
  }
}

constexpr CommandEntry commands[] = {
    {"api_fetch", api_fetch},
    {"api_abort", api_abort},
};

}  // namespace

std::span<const CommandEntry> proxy_commands() { return commands; }

}  // namespace sf::desktop
