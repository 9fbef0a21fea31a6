/*
 * Brings the application's WSL distribution to a ready state. provision_wsl checks WSL and, when
 * it is off, runs an elevated install and checks again; it then lists distributions, reads the
 * ready marker and lets plan_after_listing pick nothing, finishing set-up, or a full make. A full
 * make removes any old marker, downloads the pinned image, imports it as a version 2 distribution,
 * runs the root set-up script, terminates the distribution, deletes the image and writes the
 * marker. Every wsl.exe call goes through run_wsl, whose errors are passed up unchanged.
 */
#include "host/wsl/provision.hpp"

#include <string>
#include <vector>

#include "host/guest.hpp"
#include "host/host.hpp"
#include "host/lima/paths.hpp"
#include "host/wsl/runner.hpp"
#include "pins/download.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"

namespace sf::host {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::string_view turning_on_detail =
    "Turning on Windows Subsystem for Linux. Windows asks an administrator to approve this once.";
constexpr std::string_view making_detail = "Making the Sallowfen WSL distribution";
constexpr std::string_view image_detail = "Downloading Ubuntu for WSL";
// Given when WSL still reports off after the install attempt. That covers both a refused elevation
// prompt and an install that waits for a restart.
constexpr std::string_view not_on_yet =
    "Windows Subsystem for Linux is not on yet. If Windows asked to restart, restart and open Sallowfen again.";

// wsl.exe is given Windows paths: absolute, and as text.
std::string absolute_text(const fs::path& p) {
  // If the path cannot be made absolute, the path as given is passed on rather than failing the
  // step.
  std::error_code ec;
  const fs::path absolute = fs::absolute(p, ec);
  return platform::path_text(ec ? p : absolute);
}

// Drops the captured output, since the steps only care whether wsl.exe succeeded.
asio::awaitable<Result<Unit, HostError>> run_wsl_step(std::vector<std::string> args, std::string label) {
  auto ran = co_await run_wsl(args, label);
  if (!ran) co_return Err(std::move(ran).error());
  co_return Unit{};
}

// A successful `wsl --status` is taken to mean WSL is on.
asio::awaitable<Result<Unit, HostError>> check_wsl() {
  std::vector<std::string> args{"--status"};
  co_return co_await run_wsl_step(std::move(args), "checking WSL");
}

asio::awaitable<Result<Unit, HostError>> fetch_image(pins::Pinned pinned, fs::path image, ProgressSink sink) {
  // download_pinned returns at once when the file already holds the pinned digest. An image left
  // behind by an earlier failed import is therefore not fetched again.
  auto fetched = co_await pins::download_pinned(pinned, image, download_progress(sink, std::string(image_detail)));
  if (!fetched) co_return Err(HostError(std::move(fetched).error()));
  co_return Unit{};
}

asio::awaitable<Result<Unit, HostError>> import_distribution(fs::path data_dir) {
  const fs::path dir = wsl_distribution_dir(data_dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) co_return Err(HostError(IoError{"making the distribution's directory", ec}));
  // --import takes the distribution name, its install folder and the image file, both paths as
  // absolute Windows text; --version 2 makes it a WSL 2 distribution.
  std::vector<std::string> args{"--import",      std::string(wsl_distribution),
                                absolute_text(dir), absolute_text(wsl_image_path(data_dir)),
                                "--version",     "2"};
  co_return co_await run_wsl_step(std::move(args), "importing the distribution");
}

asio::awaitable<Result<Unit, HostError>> set_up_distribution() {
  // Runs as root because the script adds the guest user and writes /etc/wsl.conf. The -e flag runs
  // sh directly rather than through the distribution's default shell.
  std::vector<std::string> args{"-d", std::string(wsl_distribution), "-u", "root", "-e", "sh", "-c", setup_script()};
  co_return co_await run_wsl_step(std::move(args), "setting up the distribution");
}

asio::awaitable<Result<Unit, HostError>> restart_distribution() {
  // Terminating acts as the restart: the next wsl.exe call starts the distribution again, which
  // reads the new wsl.conf.
  std::vector<std::string> args{"--terminate", std::string(wsl_distribution)};
  co_return co_await run_wsl_step(std::move(args), "restarting the distribution");
}

// Set-up and restart, then the image is no longer needed and the set-up counts as finished. A
// marker that cannot be written only makes the next start run the idempotent set-up again.
asio::awaitable<Result<Unit, HostError>> complete_setup(fs::path data_dir) {
  // Order matters here. The marker is written last, so any failure before it leaves the next run
  // in finish_setup or make_distribution.
  if (auto set_up = co_await set_up_distribution(); !set_up) co_return set_up;
  if (auto restarted = co_await restart_distribution(); !restarted) co_return restarted;
  std::error_code ignored;
  // A failed removal only leaves the image on disk.
  fs::remove(wsl_image_path(data_dir), ignored);
  (void)platform::create_truncated(wsl_ready_marker(data_dir));
  co_return Unit{};
}

asio::awaitable<Result<Unit, HostError>> make_distribution(fs::path data_dir, ProgressSink sink) {
  auto pin = wsl_image_pin(pins::pins());
  if (!pin) co_return Err(std::move(pin).error());
  // A marker left from a distribution that is gone must not vouch for the new one.
  std::error_code ignored;
  fs::remove(wsl_ready_marker(data_dir), ignored);
  if (auto fetched = co_await fetch_image(*pin, wsl_image_path(data_dir), sink); !fetched) co_return fetched;
  sink(Progress{"wsl", std::string(making_detail), std::nullopt, std::nullopt});
  if (auto imported = co_await import_distribution(data_dir); !imported) co_return imported;
  co_return co_await complete_setup(data_dir);
}

}  // namespace

fs::path wsl_image_path(const fs::path& data_dir) { return data_dir / "ubuntu.wsl"; }
fs::path wsl_distribution_dir(const fs::path& data_dir) { return data_dir / "wsl"; }
fs::path wsl_ready_marker(const fs::path& data_dir) { return data_dir / "wsl.ready"; }

std::string setup_script() {
  std::string conf;
  // Each newline becomes the two characters backslash and n, so the whole conf fits in one printf
  // format that printf turns back into lines. The conf holds no single quote, which would end the
  // quoted format.
  for (const char c : wsl_conf) conf += c == '\n' ? std::string("\\n") : std::string(1, c);
  const std::string user(guest_user);
  // `id -u` succeeds when the user exists, so useradd runs only the first time. set -eu stops at
  // the first failing command, so the script can run again on a distribution that is already set
  // up.
  return "set -eu; id -u " + user + " >/dev/null 2>&1 || useradd --create-home --shell /bin/bash " + user +
         "; printf '" + conf + "' > /etc/wsl.conf";
}

std::string powershell_literal(std::string_view text) {
  // PowerShell also ends a single-quoted string at the typographic single quotes; each kind is
  // escaped by doubling it.
  static constexpr std::string_view quotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  std::string out = "'";
  while (!text.empty()) {
    std::size_t take = 1;
    // Example: it's becomes 'it''s'. Each quote kind found is written twice, the second time by
    // the shared append below, and every other byte is copied one at a time.
    for (const auto q : quotes) {
      if (text.starts_with(q)) {
        out += q;
        take = q.size();
        break;
      }
    }
    out += text.substr(0, take);
    text.remove_prefix(take);
  }
  return out + "'";
}

std::string turn_on_command(std::string_view wsl_exe) {
  // -Verb RunAs asks for elevation and -Wait holds PowerShell until the install exits.
  // --no-distribution installs WSL without a default distribution.
  return "Start-Process -FilePath " + powershell_literal(wsl_exe) +
         " -ArgumentList '--install','--no-distribution' -Verb RunAs -Wait";
}

bool lists_distribution(std::string_view listing) {
  // Each line is compared after trimming the white space around it, so a name padded with spaces
  // or followed by a carriage return still matches exactly.
  while (!listing.empty()) {
    const auto lf = listing.find('\n');
    if (text::trim_white_space(listing.substr(0, lf)) == wsl_distribution) return true;
    // The last line may have no newline; npos then ends the loop after it.
    listing = lf == std::string_view::npos ? std::string_view{} : listing.substr(lf + 1);
  }
  return false;
}

WslPlan plan_after_listing(bool listed, bool setup_finished) {
  if (!listed) return WslPlan::make_distribution;
  return setup_finished ? WslPlan::ready : WslPlan::finish_setup;
}

Result<pins::Pinned, HostError> wsl_image_pin(const pins::Pins& pins) {
  const auto& pin = pins::for_this_arch(pins.wsl);
  if (!pin) return Err(HostError(MessageError{"no WSL image is pinned for this processor"}));
  return *pin;
}

asio::awaitable<bool> distribution_exists() {
  const std::vector<std::string> args{"--list", "--quiet"};
  const std::string_view label = "listing WSL distributions";
  // A failing listing yields false, which sends the run to make_distribution.
  auto listing = co_await run_wsl(args, label);
  co_return listing && lists_distribution(*listing);
}

asio::awaitable<Result<Unit, HostError>> turn_on_wsl(const ProgressSink& sink) {
  sink(Progress{"wsl", std::string(turning_on_detail), std::nullopt, std::nullopt});
  // By absolute path, never by a program search: what runs here runs elevated.
  platform::Command cmd;
  cmd.program = powershell_exe_path();
  cmd.args = {"-NoProfile", "-Command", turn_on_command(platform::path_text(wsl_exe_path()))};
  sanitize_command(cmd);
  // Inherited streams let the elevated install show its own output instead of having it captured.
  auto spawned = platform::spawn(cmd, platform::Stdio::inherit(), platform::Stdio::inherit(),
                                 platform::Stdio::inherit());
  if (!spawned) co_return Err(HostError(IoError{"turning on WSL", spawned.error()}));
  // The exit status tells nothing: a refusal and a finished install both lead to the check.
  auto ended = co_await platform::wait(spawned->child);
  if (!ended) co_return Err(HostError(IoError{"turning on WSL", ended.error()}));
  if (!co_await check_wsl()) co_return Err(HostError(MessageError{std::string(not_on_yet)}));
  co_return Unit{};
}

asio::awaitable<Result<Unit, HostError>> provision_wsl(const fs::path& data_dir, const ProgressSink& sink) {
  // WSL is turned on only when the status check fails, and a failed turn-on ends provisioning with
  // its error.
  if (!co_await check_wsl()) {
    if (auto on = co_await turn_on_wsl(sink); !on) co_return on;
  }
  const bool listed = co_await distribution_exists();
  std::error_code ignored;
  // A marker whose existence cannot be checked counts as missing, so set-up runs again.
  const bool setup_finished = fs::exists(wsl_ready_marker(data_dir), ignored);
  // Example: a listed distribution with no marker goes to finish_setup. A distribution that is not
  // listed but has a stale marker goes to make_distribution, which deletes that marker first.
  switch (plan_after_listing(listed, setup_finished)) {
    case WslPlan::ready:
      co_return Unit{};
    case WslPlan::finish_setup:
      co_return co_await complete_setup(data_dir);
    case WslPlan::make_distribution:
      break;
  }
  co_return co_await make_distribution(data_dir, sink);
}

}  // namespace sf::host
