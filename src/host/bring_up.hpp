#pragma once
// Bringing the service up: provision the guest, find or install the tool, find a running service
// or launch one, and wait until it answers.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/credentials.hpp"
#include "host/errors.hpp"
#include "host/host.hpp"
#include "host/progress.hpp"
#include "platform/process.hpp"
#include "util/result.hpp"

namespace sf::host {

struct RunningService {
  Connection connection;
  // The `up` or `upgrade` child, when this start launched it and had not seen it exit at readiness.
  std::optional<platform::Child> launcher;
  bool installed_now = false;
};

// How long a start waits for the service and how long it pauses between polls. The program always
// uses the defaults; tests shorten them.
struct WaitPolicy {
  std::chrono::steady_clock::duration limit = std::chrono::seconds(600);
  std::chrono::steady_clock::duration pause = std::chrono::seconds(1);
};

inline constexpr std::string_view up_log_name = "sallowfen-up.log";

// The last `count` lines of a log (CRLF or LF ends), joined by line feeds; empty when the text is
// not valid UTF-8.
std::string log_tail(std::string_view bytes, std::size_t count);

// What a failed launcher's error shows: the tail of its log, or a sentence saying the log has
// nothing to show.
std::string failure_output(const std::filesystem::path& log_path);

// Does not create the data directory; the caller does.
boost::asio::awaitable<Result<RunningService, HostError>> ensure_running(const Host& host,
                                                                         std::filesystem::path log_path,
                                                                         const ProgressSink& sink,
                                                                         WaitPolicy wait = {});

}  // namespace sf::host
