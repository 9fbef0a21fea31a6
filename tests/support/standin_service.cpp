/*
 * Installs the built tool in HOME, starts `sallowfen up` as a child with stdout and stderr both in
 * standin-up.log, and polls client.json until it parses. The parsed connection is then what
 * connection() returns. If it never parses within the bound, the child is stopped and the log text
 * becomes the exception message.
 */
#include "support/standin_service.hpp"

#include <chrono>
#include <stdexcept>
#include <string>

#include "platform/files.hpp"
#include "support/standin.hpp"
#include "support/temp_home.hpp"

namespace sf::test {
namespace fs = std::filesystem;

StandinService::StandinService(const fs::path& home) {
  install_standin_tool(home);
  const fs::path log = home / "standin-up.log";
  const fs::path client_json = home / ".config/sallowfen/client.json";

  auto out = platform::create_truncated(log);
  if (!out) throw std::runtime_error("cannot open " + log.string());
  // A second handle on the same file gives stderr its own Stdio, so both streams land in one log.
  auto err = platform::duplicate(*out);
  if (!err) throw std::runtime_error("cannot open " + log.string());
  platform::Command up{.program = home / ".local/bin/sallowfen", .args = {"up"}, .env = {}, .creation_flags = 0};
  server_.emplace(up, platform::Stdio::to_file(std::move(*out)), platform::Stdio::to_file(std::move(*err)));

  // The tool writes client.json in one step, so a file that parses is complete.
  const bool up_and_answering = server_->wait_until(
      [&] {
        auto conn = host::parse_connection(read_file(client_json));
        // Only a read that parses replaces connection_.
        if (conn) connection_ = std::move(*conn);
        return conn.has_value();
      },
      std::chrono::seconds(60));
  if (!up_and_answering) {
    // The child is stopped before the log is read, so the message holds everything it wrote.
    server_.reset();
    throw std::runtime_error("the stand-in service did not come up: " + read_file(log));
  }
}

}  // namespace sf::test
