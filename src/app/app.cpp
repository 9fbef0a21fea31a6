/*
 * Holds the operations on the shared App state: choosing the data folder, copying the stored
 * connection under a shared lock, starting the service and handing over the launcher. host_start
 * holds start_lock for the whole start. If the stored connection still answers the probe, it
 * returns that; otherwise it creates the data folder, runs the bring-up, and stores the connection
 * and any launcher under their own locks.
 */
#include "app/app.hpp"

#include "host/probe.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"

namespace sf::app {

std::filesystem::path app_data_dir() {
  if (auto base = platform::known_folder(platform::KnownFolder::LocalAppData)) return *base / app_identifier;
  return platform::private_temp_dir("sallowfen") / app_identifier;
}

Result<host::Connection, std::string> service_connection(const App& app) {
  std::shared_lock lk(app.connection_lock);
  if (!app.connection) return Err(std::string("sallowfen is not running yet"));
  return *app.connection;
}

boost::asio::awaitable<Result<Started, std::string>> host_start(App& app, host::ProgressSink sink) {
  auto turn = co_await app.start_lock.lock();
  // A start that waited on start_lock finds the connection the previous start stored and only
  // probes it.
  if (auto stored = service_connection(app); stored && co_await host::probe_service(*stored)) {
    co_return Started{stored->url, std::nullopt};
  }
  if (auto ec = platform::create_private_dirs(app.data_dir)) co_return Err(ec.message());
  auto running =
      co_await host::ensure_running(app.host, app.data_dir / host::up_log_name, sink, app.wait);
  if (!running) co_return Err(host::display(running.error()));
  Started answer{running->connection.url, running->installed_now};
  {
    std::unique_lock lk(app.connection_lock);
    app.connection = std::move(running->connection);
  }
  if (running->launcher) {
    std::lock_guard lk(app.running_host_lock);
    app.running_host = std::move(running->launcher);
  }
  co_return answer;
}

std::optional<platform::Child> take_running_host(App& app) {
  std::lock_guard lk(app.running_host_lock);
  // The state is left empty, so a later call returns nullopt.
  return std::exchange(app.running_host, std::nullopt);
}

}  // namespace sf::app
