#pragma once
// The application's one shared state, and the commands' access to it.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "app/start_lock.hpp"
#include "host/bring_up.hpp"
#include "host/credentials.hpp"
#include "host/host.hpp"
#include "host/progress.hpp"
#include "platform/process.hpp"
#include "util/result.hpp"

namespace sf::http {
class Client;
}

// ---- The page's HTTP proxy (src/api): its in-flight table ----
namespace sf::api {
struct AbortHandle;
}

namespace sf::app {

// Hash of the in-flight table, seeded per process: the page chooses the ids.
struct RequestIdHash {
  std::size_t operator()(std::uint64_t id) const noexcept {
    static const std::uint64_t seed = [] {
      std::random_device rd;
      return std::uint64_t{rd()} << 32 | rd();
    }();
    std::uint64_t z = id ^ seed;  // the splitmix64 finaliser
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(z ^ (z >> 31));
  }
};

}  // namespace sf::app
// ---- end of the in-flight table's declarations ----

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

  StartLock start_lock;

  // Only for tests: how long a start waits for the service.
  host::WaitPolicy wait;

  // ---- The page's HTTP proxy (src/api) ----
  // Each api_fetch whose work has not ended, by request id, with the handle that aborts it.
  std::mutex in_flight_lock;
  std::unordered_map<std::uint64_t, std::shared_ptr<api::AbortHandle>, RequestIdHash> in_flight;
};

// The LocalAppData folder (or a per-user folder under the temporary directory when there is none)
// joined with the application identifier. Creates nothing.
std::filesystem::path app_data_dir();

// A copy of the stored connection, or "sallowfen is not running yet".
Result<host::Connection, std::string> service_connection(const App& app);

// The `host_start` command: {"url"} when the stored service still answers, otherwise the whole
// bring-up and {"url", "installedNow"}; starts run one at a time.
boost::asio::awaitable<Result<std::string, std::string>> host_start(App& app, host::ProgressSink sink);

// Takes the kept launcher out of the state, for the exit.
std::optional<platform::Child> take_running_host(App& app);

}  // namespace sf::app
