#pragma once
// The stand-in service as the proxy's tests use it: the built tool installed in the test's HOME
// and `sallowfen up` running as a child for the life of the object.
#include <filesystem>
#include <optional>

#include "host/credentials.hpp"
#include "support/child_server.hpp"

namespace sf::test {

class StandinService {
 public:
  // Throws std::runtime_error when the service does not come up.
  explicit StandinService(const std::filesystem::path& home);
  StandinService(const StandinService&) = delete;
  StandinService& operator=(const StandinService&) = delete;

  // What it wrote to client.json: its base URL and key.
  const host::Connection& connection() const { return connection_; }

 private:
  std::optional<ChildServer> server_;
  host::Connection connection_;
};

}  // namespace sf::test
