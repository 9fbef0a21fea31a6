#pragma once
// Making the application's own WSL distribution ready: WSL turned on, the pinned image imported
// and set up. The decisions are plain functions; each step is a routine of its own.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/errors.hpp"
#include "host/progress.hpp"
#include "pins/pins.hpp"
#include "util/result.hpp"

namespace sf::host {

// The distribution's /etc/wsl.conf: six lines, 80 bytes.
inline constexpr std::string_view wsl_conf =
    "[boot]\nsystemd=false\n[user]\ndefault=sallowfen\n[interop]\nappendWindowsPath=false\n";

// Where provisioning keeps its files in the data directory.
std::filesystem::path wsl_image_path(const std::filesystem::path& data_dir);         // ubuntu.wsl
std::filesystem::path wsl_distribution_dir(const std::filesystem::path& data_dir);   // wsl
// Written once a distribution has been set up and restarted; without it a listed distribution is
// set up again, since its set-up may never have run.
std::filesystem::path wsl_ready_marker(const std::filesystem::path& data_dir);       // wsl.ready

// The one-line root script that adds the user when missing and rewrites /etc/wsl.conf.
std::string setup_script();

// `text` as a PowerShell single-quoted literal.
std::string powershell_literal(std::string_view text);

// The Start-Process command that installs WSL elevated and waits for it.
std::string turn_on_command(std::string_view wsl_exe);

// Whether `Sallowfen` is among the lines of a `wsl.exe --list --quiet` answer.
bool lists_distribution(std::string_view listing);

// What a run does once WSL is on.
enum class WslPlan {
  ready,              // listed and set up: nothing
  finish_setup,       // listed, but its set-up never finished
  make_distribution,  // not listed: image, import, set-up
};
WslPlan plan_after_listing(bool listed, bool setup_finished);

// The image pin of this processor, or the Message that none is pinned.
Result<pins::Pinned, HostError> wsl_image_pin(const pins::Pins& pins);

// True when wsl.exe lists the distribution; a failing listing counts as empty.
boost::asio::awaitable<bool> distribution_exists();

// Starts the elevated WSL install through PowerShell, waits for it and checks WSL again.
boost::asio::awaitable<Result<Unit, HostError>> turn_on_wsl(const ProgressSink& sink);

boost::asio::awaitable<Result<Unit, HostError>> provision_wsl(const std::filesystem::path& data_dir,
                                                              const ProgressSink& sink);

}  // namespace sf::host
