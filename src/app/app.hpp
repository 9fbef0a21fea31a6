#pragma once
// The application's one shared state, and the commands' access to it.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "api/in_flight.hpp"
#include "host/bring_up.hpp"
#include "host/credentials.hpp"
#include "host/host.hpp"
#include "host/progress.hpp"
#include "platform/async_mutex.hpp"
#include "platform/process.hpp"
#include "util/result.hpp"

namespace sf::http {
class Client;
}

namespace sf::app {

// The application identifier, a reverse-domain name of our own.
inline constexpr std::string_view app_identifier = "dev.sallowfen.desktop";

struct App {
  host::Host host;
  std::filesystem::path data_dir;
  std::shared_ptr<http::Client> http_client;

  mutable std::shared_mutex connection_lock;
  std::optional<host::Connection> connection;

  std::mutex running_host_lock;
  std::optional<platform::Child> running_host;

  platform::AsyncMutex start_lock;

  // Only for tests: how long a start waits for the service.
  host::WaitPolicy wait;

  api::InFlight in_flight;
};

// The LocalAppData folder (or a per-user folder under the temporary directory when there is none)
// joined with the application identifier. Creates nothing.
std::filesystem::path app_data_dir();

// A copy of the stored connection, or "sallowfen is not running yet".
Result<host::Connection, std::string> service_connection(const App& app);

// What a start found: the service's URL, and whether this start installed the tool (absent when
// the stored service still answered and nothing else was done).
struct Started {
  std::string url;
  std::optional<bool> installed_now;
};

// The `host_start` command: the stored service when it still answers, otherwise the whole
// bring-up; starts run one at a time.
boost::asio::awaitable<Result<Started, std::string>> host_start(App& app, host::ProgressSink sink);

// Takes the kept launcher out of the state, for the exit.
std::optional<platform::Child> take_running_host(App& app);

}  // namespace sf::app
