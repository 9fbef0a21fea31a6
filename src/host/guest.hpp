#pragma once
// The one way the program runs a shell script inside the Linux guest, and the preparation every
// child process of the program receives.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/errors.hpp"
#include "host/host.hpp"
#include "platform/process.hpp"
#include "util/result.hpp"

namespace sf::host {

// The process-wide PATH override; computed once, and always absent in this build.
const std::optional<std::string>& path_override();

// No console window; AppImage variables removed when APPIMAGE is set; PATH overridden when an
// override exists. Idempotent.
void sanitize_command(platform::Command& cmd);

// The not yet started process that runs `script` through "sh" "-c" in the guest of `host`.
platform::Command guest_command(const Host& host, std::string_view script);

// Runs the script; yields its standard output (lenient UTF-8, untrimmed), or Io / Failed with
// `label`. With limits, a script that prints or runs past them is stopped and fails with Io.
boost::asio::awaitable<Result<std::string, HostError>> run_in_guest(
    const Host& host, std::string_view label, std::string_view script,
    std::optional<platform::CaptureLimits> limits = std::nullopt);

}  // namespace sf::host
