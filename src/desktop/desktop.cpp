#include "desktop/desktop.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <pthread.h>

#include "api/api.hpp"
#include "app/app.hpp"
#include "host/shutdown.hpp"
#include "platform/runtime.hpp"
#include "desktop/app_config.hpp"
#include "desktop/commands.hpp"
#include "shell/shell.hpp"
#include "util/fatal.hpp"

namespace sf::desktop {
namespace {

// How long the exit waits for the launcher and the guest to stop.
constexpr auto shutdown_limit = std::chrono::seconds(30);

// The configuration is built on a short-lived thread with a stack of its own size, which the
// caller joins at once.
shell::ShellConfig build_config() {
  struct Job {
    std::optional<shell::ShellConfig> config;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{8} << 20);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        try {
          static_cast<Job*>(p)->config = app_config();
        } catch (...) {
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "sf-config");
  pthread_join(thread, nullptr);
  if (!job.config) fatal("the generated configuration failed during its creation");
  return std::move(*job.config);
}

boost::asio::awaitable<void> bounded_shutdown(std::optional<platform::Child> launcher, host::Host host) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer limit(co_await boost::asio::this_coro::executor, shutdown_limit);
  co_await (host::shutdown_host(std::move(launcher), host) || limit.async_wait(boost::asio::use_awaitable));
}

void on_run_event(app::App& app, platform::Runtime& runtime, shell::RunEvent event) {
  if (event != shell::RunEvent::exit) return;
  auto launcher = app::take_running_host(app);
  try {
    runtime.block_on(bounded_shutdown(std::move(launcher), app.host));
  } catch (const std::exception&) {
    // The exit goes on whatever the shutdown met.
  }
}

}  // namespace

int run_desktop() {
  // The display and the window come first, so that the page loads while the runtime, the HTTP
  // client and the state are built. The page's first command waits for the event loop, which
  // runs only once they are. Everything here lives until the process ends; nothing tears it down
  // under tasks that may still run.
  struct Started {
    CommandContext* commands = nullptr;
  };
  auto* started = new Started;
  const shell::ShellConfig config = build_config();
  if (auto built = shell::init(config, [started](shell::Invocation& inv) { return invoke_handler(*started->commands, inv); });
      !built)
    fatal("Sallowfen Desktop starts: " + built.error());

  platform::Runtime* runtime = nullptr;
  try {
    runtime = new platform::Runtime();
  } catch (const std::exception& e) {
    fatal(std::string("a runtime: ") + e.what());
  }
  const auto data_dir = app::app_data_dir();

  std::shared_ptr<http::Client> client;
  try {
    client = api::make_http_client(runtime->executor());
  } catch (const std::exception& e) {
    fatal(std::string("HTTP client: ") + e.what());
  }

  auto* app = new app::App();
  app->host = host::Host{host::build_host_kind, data_dir};
  app->data_dir = data_dir;
  app->http_client = std::move(client);

  started->commands = new CommandContext{*app, runtime->executor(),
                                         Windows{shell::window_count, shell::window_exists, shell::create_window},
                                         runtime->blocking_executor()};

  shell::run([app, runtime](shell::RunEvent event) { on_run_event(*app, *runtime, event); });
}

}  // namespace sf::desktop
