/*
 * Brings the guest's sallowfen service up to the point where it answers, reporting each step to a
 * progress sink. `ensure_running` provisions the host through its seam, asks the guest tool for
 * its version, installs when that is not the pinned one, reuses a service named in client.json
 * when it answers and no upgrade is needed, and otherwise launches `up` or `upgrade` with its
 * output in a log, polling credentials and the service until one answers or the wait limit passes.
 * `failure_output` and `log_tail` turn that log into the text of a failed launch.
 */
#include "host/bring_up.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "host/guest.hpp"
#include "host/installer.hpp"
#include "host/probe.hpp"
#include "host/seam.hpp"
#include "pins/pins.hpp"
#include "platform/files.hpp"
#include "util/text.hpp"

namespace asio = boost::asio;

namespace sf::host {
namespace {

// At most this many of the log's last lines go into a failed launch's message.
constexpr std::size_t log_tail_lines = 30;

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// The running service, when client.json names one that answers.
asio::awaitable<std::optional<Connection>> answering(const Host& host) {
  auto connection = co_await read_credentials(host);
  // Credentials whose service does not answer the probe count as no service at all.
  if (connection && co_await probe_service(*connection)) co_return connection;
  co_return std::nullopt;
}

}  // namespace

std::string log_tail(std::string_view bytes, std::size_t count) {
  // Log bytes that are not valid UTF-8 as a whole give an empty tail, which `failure_output`
  // reports as a log holding no readable text.
  if (!text::is_valid_utf8(bytes)) return {};
  const std::vector<std::string_view> lines = text::split_lines(bytes);
  std::string out;
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string failure_output(const std::filesystem::path& log_path) {
  const std::string bytes = platform::read_file_or_empty(log_path);
  const std::string tail = log_tail(bytes, log_tail_lines);
  if (!text::trim_white_space(tail).empty()) return tail;
  // A failure with nothing after its colon reads like a cut-off message; a full disk, say, leaves
  // the log empty.
  const std::string log = platform::path_text(log_path);
  return bytes.empty() ? "its log " + log + " is empty" : "its log " + log + " holds no readable text";
}

asio::awaitable<Result<RunningService, HostError>> ensure_running(const Host& host, std::filesystem::path log_path,
                                                                  const ProgressSink& sink, WaitPolicy wait) {
  const std::string& version = pins::pins().sallowfen.version;
  sink(Progress{"prepare", "Getting Linux ready (" + std::string(display_name(host.kind)) + ")", {}, {}});
  if (auto ready = co_await seam(host.kind).provision(host, sink); !ready) co_return Err(std::move(ready).error());

  sink(Progress{"check", "Looking for sallowfen", {}, {}});
  auto answer = co_await run_in_guest(host, "checking sallowfen", std::string(tool_reference) + " --version 2>/dev/null || true");
  if (!answer) co_return Err(std::move(answer).error());
  // A substring check: any output containing the pinned version counts as current; empty or blank
  // output, from a missing tool whose errors are silenced and whose exit `|| true` makes zero,
  // means a fresh install rather than an upgrade.
  const bool current = answer->find(version) != std::string::npos;
  const bool upgrade = !current && !text::trim_white_space(*answer).empty();

  RunningService running;
  // A fresh install and an upgrade both run the installer first; `installed_now` then tells the
  // page that the tool was installed during this start.
  if (!current) {
    sink(Progress{"install", "Installing sallowfen " + version, {}, {}});
    auto script = installer_script();
    if (!script) co_return Err(std::move(script).error());
    auto installed = co_await run_in_guest(host, "installing sallowfen", *script);
    if (!installed) co_return Err(std::move(installed).error());
    running.installed_now = true;
  }

  // After an upgrade the service still answering would be the old one, so reuse is skipped and
  // `upgrade` is launched.
  if (!upgrade) {
    if (auto connection = co_await answering(host)) {
      sink(Progress{"ready", "sallowfen is running", {}, {}});
      running.connection = std::move(*connection);
      co_return running;
    }
  }

  const std::string subcommand = upgrade ? "upgrade" : "up";
  sink(Progress{"start", upgrade ? "Upgrading sallowfen to " + version : "Starting sallowfen", {}, {}});
  auto log = platform::create_truncated(log_path);
  if (!log) co_return Err(HostError(IoError{"creating the log", log.error()}));
  // Standard output and standard error each get their own handle on the same truncated log.
  auto log_err = platform::duplicate(*log);
  if (!log_err) co_return Err(HostError(IoError{"creating the log", log_err.error()}));
  platform::Command launch =
      guest_command(host, "exec " + std::string(tool_reference) + " " + subcommand + " </dev/null");
  auto spawned = platform::spawn(launch, platform::Stdio::null(), platform::Stdio::to_file(std::move(*log)),
                                 platform::Stdio::to_file(std::move(*log_err)));
  if (!spawned) co_return Err(HostError(IoError{"starting sallowfen up", spawned.error()}));
  platform::Child launcher = std::move(spawned->child);
  const auto started = std::chrono::steady_clock::now();
  bool exited = false;
  // During an upgrade the old service may answer at first, so an answer is trusted only once a
  // poll has found none or the launcher has exited; a plain start trusts the first answer.
  bool seen_absent = !upgrade;

  for (;;) {
    try {
      const auto now = std::chrono::steady_clock::now();
      // Checked at the top of each poll, so a call can run past the limit by up to one poll and
      // one pause.
      if (now > started && now - started >= wait.limit)
        co_return Err(HostError(MessageError{"sallowfen did not answer within 10 minutes of sallowfen " + subcommand}));
      if (!exited) {
        auto status = platform::try_wait(launcher);
        if (!status) co_return Err(HostError(IoError{"watching sallowfen up", status.error()}));
        // A launcher that exits with failure ends the start at once with the log's tail; one that
        // exits successfully is not waited on again.
        if (*status) {
          if (!succeeded(**status))
            co_return Err(HostError(FailedError{"sallowfen " + subcommand, exit_status_text(**status),
                                                failure_output(log_path)}));
          exited = true;
        }
      }
      auto connection = co_await read_credentials(host);
      const bool answers = connection && co_await probe_service(*connection);
      if (answers && (seen_absent || exited)) {
        sink(Progress{"ready", "sallowfen is running", {}, {}});
        running.connection = std::move(*connection);
        // A launcher still running goes to the caller with the result, so that it can be stopped
        // at shutdown; one that has exited is not kept.
        if (!exited) running.launcher = std::move(launcher);
        co_return running;
      }
      if (!answers) seen_absent = true;
      co_await sleep_for(wait.pause);
    } catch (...) {
      // The start was abandoned (its caller cancelled it): what it launched is nobody's to stop
      // but this start's.
      platform::kill(launcher);
      // Rethrown after the kill, so the caller still sees the cancellation or failure.
      throw;
    }
  }
}

}  // namespace sf::host
