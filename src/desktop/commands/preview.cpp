// open_preview: a window of its own on one of the service's preview addresses.
#include "app/app.hpp"
#include "desktop/commands/table.hpp"
#include "platform/files.hpp"
#include "shell/origin.hpp"

namespace sf::desktop {
namespace {

// What a new window's web view needs to start its engine processes, with room to spare.
constexpr int window_handles = 32;

boost::asio::awaitable<void> open_preview_task(CommandContext& ctx, std::string url, std::string title,
                                               shell::Responder r, shell::MainPoster post) {
  auto connection = app::service_connection(ctx.app);
  if (!connection) co_return r.reject(std::move(connection).error());
  auto service = shell::origin_of(connection->url);
  if (!service) co_return r.reject(std::move(service).error());
  auto target = shell::origin_of(url);
  if (!target) co_return r.reject(std::move(target).error());
  if (!shell::same_origin(*service, *target)) co_return r.reject(url + " is not this machine's sallowfen");

  post([&ctx, url = std::move(url), title = std::move(title), r] {
    // The engine stops the program when it cannot get the descriptors for a new view's process.
    if (auto ec = platform::handles_available(window_handles)) return r.reject(ec.message());
    shell::WindowConfig config;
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

void open_preview(CommandContext& ctx, shell::Invocation& inv) {
  auto url = shell::arg_string(inv, "url");
  auto title = url ? shell::arg_string(inv, "title") : std::nullopt;
  if (url && title)
    spawn(ctx, inv.responder, open_preview_task(ctx, std::move(*url), std::move(*title), inv.responder, inv.post));
}

constexpr CommandEntry commands[] = {
    {"open_preview", open_preview},
};

}  // namespace

std::string preview_label(std::size_t open_windows, const std::function<bool(const std::string&)>& in_use) {
  for (std::size_t n = open_windows;; ++n) {
    std::string label = "preview-" + std::to_string(n);
    if (!in_use(label)) return label;
  }
}

std::span<const CommandEntry> preview_commands() { return commands; }

}  // namespace sf::desktop
