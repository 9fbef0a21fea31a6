#include "desktop/desktop.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>

#include "agents/agents.hpp"
#include "api/api.hpp"
#include "app/app.hpp"
#include "host/shutdown.hpp"
#include "platform/http.hpp"
#include "platform/race.hpp"
#include "platform/runtime.hpp"
#include "platform/thread.hpp"
#include "desktop/app_config.hpp"
#include "desktop/commands.hpp"
#include "shell/shell.hpp"
#include "util/fatal.hpp"

namespace sf::desktop {
namespace {

// How long the exit waits for the launcher, the guest and the agent tools' programs to stop.
constexpr auto shutdown_limit = std::chrono::seconds(30);

// The configuration is built on a short-lived thread, which the caller joins at once, with an
// 8 MiB stack: the room a Linux main thread has, given on every platform, so that building the
// configuration never depends on a platform's smaller default for new threads (1 MiB on Windows,
// 512 KiB on macOS). What it builds today fits in far less: it ran in 16 KiB under the sanitizers.
// The cause of a failure on that thread is carried back and shown with the start-up's fatal line.
shell::ShellConfig build_config() {
  std::optional<shell::ShellConfig> config;
  try {
    if (const auto ec = platform::run_on_thread(std::size_t{8} << 20, "sf-config", [&config] { config = app_config(); }))
      fatal("unable to create thread with 8MiB stack: " + ec.message());
  } catch (const std::exception& e) {
    fatal(std::string("the generated configuration failed during its creation: ") + e.what());
  } catch (...) {
    fatal("the generated configuration failed during its creation");
  }
  return std::move(*config);
}

boost::asio::awaitable<void> bounded_shutdown(std::optional<platform::Child> launcher, host::Host host) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer limit(co_await boost::asio::this_coro::executor, shutdown_limit);
  co_await platform::on_one_strand((host::shutdown_host(std::move(launcher), host) && agents::end_running_tools()) ||
                                   limit.async_wait(boost::asio::use_awaitable));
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

// What the commands work with. Nothing of it is ever torn down: tasks may still run on the runtime
// when the process ends.
struct State {
  platform::Runtime* runtime = nullptr;
  app::App* app = nullptr;
  CommandContext* commands = nullptr;
};

// Everything but the HTTP client, which the main thread makes (see `on_main`), its library made
// ready here.
State build_state() {
  State state;
  try {
    state.runtime = new platform::Runtime();
  } catch (const std::exception& e) {
    fatal(std::string("a runtime: ") + e.what());
  }
  const auto data_dir = app::app_data_dir();
  // So that making the client on the main thread takes a fraction of a millisecond.
  http::prepare();

  state.app = new app::App();
  state.app->host = host::Host{host::build_host_kind, data_dir};
  state.app->data_dir = data_dir;

  state.commands = new CommandContext{*state.app, state.runtime->executor(),
                                      Windows{shell::window_count, shell::window_exists, shell::create_window},
                                      state.runtime->blocking_executor()};
  return state;
}

// Nothing waits on the start-up thread before the first command, so its failure ends the process
// there, with its cause; the window would otherwise stay up with no command that could ever run.
State build_state_or_end() {
  try {
    return build_state();
  } catch (const std::exception& e) {
    fatal(std::string("Sallowfen Desktop starts: ") + e.what());
  } catch (...) {
    fatal("Sallowfen Desktop starts: the start-up failed");
  }
}

// The state as the main thread uses it, its HTTP client made at the first use. The web engine
// starts its processes on the main thread and hands them every descriptor open at that moment;
// libcurl makes its wake-up socket pair without close-on-exec and the client marks it only once
// libcurl has returned. Made here, no process can start in between, and the window never waits
// for it: the page's first command comes once the page has loaded.
const State& on_main(const std::shared_future<State>& state) {
  const State& s = state.get();
  if (!s.app->http_client) {
    try {
      s.app->http_client = api::make_http_client(s.runtime->executor());
    } catch (const std::exception& e) {
      fatal(std::string("HTTP client: ") + e.what());
    }
  }
  return s;
}

}  // namespace

int run_desktop() {
  // The state is built on a thread of its own while the main thread opens the display and the
  // window and then serves the page its files; the page's first command waits for it if it comes
  // first. A failure to build it stops the start as it always has.
  std::shared_future<State> state;
  try {
    state = std::async(std::launch::async, build_state_or_end).share();
  } catch (const std::exception& e) {
    fatal(std::string("a thread for the start-up: ") + e.what());
  }

  const shell::ShellConfig config = build_config();
  auto invoke = [state](shell::Invocation& inv) { return invoke_handler(*on_main(state).commands, inv); };
  auto gone = [state](const shell::PageLink& page) { page_gone(*on_main(state).commands, page); };
  if (auto built = shell::init(config, std::move(invoke), std::move(gone)); !built)
    fatal("Sallowfen Desktop starts: " + built.error());

  shell::run([state](shell::RunEvent event) { on_run_event(*state.get().app, *state.get().runtime, event); });
}

}  // namespace sf::desktop
