// Program entry: the desktop window, or the headless self-test when an argument is "--self-test".
#include <boost/asio/awaitable.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "host/host.hpp"
#include "platform/allocator.hpp"
#include "platform/files.hpp"
#include "platform/runtime.hpp"
#include "platform/signals.hpp"
#include "selftest/command_line.hpp"
#include "selftest/selftest.hpp"
#ifdef SF_DESKTOP_WINDOW
#include "desktop/desktop.hpp"
#endif
#include "util/fatal.hpp"

namespace {

[[noreturn]] void run_desktop() {
#ifdef SF_DESKTOP_WINDOW
  sf::desktop::run_desktop();
#else
  sf::fatal(
      "Sallowfen Desktop starts: this build has no desktop window (GTK 3 and WebKitGTK 4.1 were not found); run it "
      "with --self-test [REPORT] for the headless check");
#endif
}

boost::asio::awaitable<void> run_to_end(sf::host::Host host, sf::selftest::SelfTestOptions options,
                                        sf::Result<sf::Unit, std::string>& outcome) {
  outcome = co_await sf::selftest::self_test(std::move(host), std::move(options));
}

// The agent is checked before anything is created, the data directory before the runtime is built.
[[noreturn]] void run_self_test(sf::selftest::SelfTestCommand command) {
  if (command.agent && !sf::selftest::is_agent_id(*command.agent)) sf::fatal("unknown agent " + *command.agent);
  // A standard error whose reader has gone must not end the run before its report is written.
  sf::platform::ignore_broken_pipe();

  const std::filesystem::path data_dir = sf::app::app_data_dir();
  if (const auto ec = sf::platform::create_private_dirs(data_dir))
    sf::fatal("the app's data directory: " + ec.message());

  // Never destroyed: the process ends without tearing the runtime down under work it may still hold.
  sf::platform::Runtime* runtime = nullptr;
  try {
    runtime = new sf::platform::Runtime();
  } catch (const std::exception& e) {
    sf::fatal(std::string("a runtime: ") + e.what());
  }

  sf::Result<sf::Unit, std::string> outcome = sf::Unit{};
  runtime->block_on(run_to_end(sf::host::Host{sf::host::build_host_kind, data_dir},
                               sf::selftest::SelfTestOptions{data_dir, std::move(command.report),
                                                             std::move(command.agent)},
                               outcome));
  std::fflush(nullptr);
  std::_Exit(outcome ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  sf::platform::tune_allocator();
  const std::vector<std::string> args(argv, argv + argc);
  if (auto command = sf::selftest::self_test_command(args)) run_self_test(std::move(*command));
  run_desktop();
}
