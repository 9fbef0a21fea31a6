#pragma once
// Making the Lima virtual machine of the lima host kind ready: the pinned Lima unpacked in the
// data directory, Lima's home made, and the machine created or started.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/errors.hpp"
#include "host/progress.hpp"
#include "util/exit_status.hpp"
#include "util/result.hpp"

namespace sf::host {

// <data dir>/lima-<version>.tar.gz, where the pinned archive is downloaded to.
std::filesystem::path lima_archive(const std::filesystem::path& data_dir);

// lima_dir with its extension replaced by "partial" (lima-2.3.0 gives lima-2.3.partial): tar fills
// it, and only a complete unpack is moved to lima_dir.
std::filesystem::path lima_staging_dir(const std::filesystem::path& data_dir);

// What `limactl list --format {{.Status}}` says of the machine: its trimmed answer, or nothing when
// the query failed or printed nothing (Lima does not know the machine).
std::optional<std::string> vm_status_from(const ExitStatus& status, std::string_view out);

// The arguments of `limactl start` for a machine of that status (never "Running"): a new machine is
// made from the template file, an existing one is started by name.
std::vector<std::string> vm_start_args(const std::optional<std::string>& status,
                                       const std::filesystem::path& template_file);

// The failure output of a machine start: its standard error, a line feed, then the last 20 lines of
// Lima's host-agent log, newest first (no lines when the log is not UTF-8).
std::string vm_start_failure_output(std::string_view err, std::string_view ha_log);

// Downloads and unpacks the pinned Lima unless limactl is already there.
boost::asio::awaitable<Result<Unit, HostError>> install_lima(std::filesystem::path data_dir, const ProgressSink& sink);

// The machine's status as Lima reports it; nothing when Lima does not know it.
boost::asio::awaitable<Result<std::optional<std::string>, HostError>> vm_status(std::filesystem::path data_dir);

// At every start; costs one limactl child and sends nothing when the machine is already running.
boost::asio::awaitable<Result<Unit, HostError>> provision_lima(std::filesystem::path data_dir,
                                                               const ProgressSink& sink);

}  // namespace sf::host
