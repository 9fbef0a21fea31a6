/*
 * Brings the Lima machine up in the order provision_lima runs. install_lima downloads the pinned
 * archive and unpacks it through a staging directory, then LIMA_HOME is created. vm_status then
 * asks limactl for the machine's state: a missing machine is created from a freshly written
 * template, and a stopped one is started by name. Failures become HostError values, and a failed
 * start carries limactl's stderr plus the host-agent log tail.
 */
#include "host/lima/provision.hpp"

#include <cerrno>
#include <cstdio>

#include "host/lima/paths.hpp"
#include "host/lima/template.hpp"
#include "pins/download.hpp"
#include "pins/pins.hpp"
#include "platform/build_info.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace sf::host {
namespace {

constexpr std::size_t ha_log_lines = 20;

const pins::Pinned& lima_pin() {
  const auto& lima = pins::pins().lima;
  // Any build processor other than aarch64 gets the x86_64 Darwin archive.
  return platform::build_arch == "aarch64" ? lima.darwin_aarch64 : lima.darwin_x86_64;
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as present; an error
  // yields false.
  return fs::exists(fs::symlink_status(p, ec));
}

// Creates or truncates the file and writes the text.
std::error_code write_file(const fs::path& path, std::string_view content) {
  std::FILE* f = platform::open_file(path, "wb");
  if (f == nullptr) return {errno, std::generic_category()};
  const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  std::error_code ec = written ? std::error_code{} : std::error_code{errno, std::generic_category()};
  // A close failure is reported only when the write succeeded, so the first error wins.
  if (std::fclose(f) != 0 && !ec) ec = {errno, std::generic_category()};
  return ec;
}

HostError io(std::string_view label, std::error_code ec) { return HostError{IoError{std::string(label), ec}}; }

}  // namespace

fs::path lima_archive(const fs::path& data_dir) {
  return data_dir / ("lima-" + pins::pins().lima.version + ".tar.gz");
}

fs::path lima_staging_dir(const fs::path& data_dir) { return pins::partial_path(lima_dir(data_dir)); }

std::optional<std::string> vm_status_from(const ExitStatus& status, std::string_view out) {
  const std::string decoded = text::decode_utf8_lenient(out);
  const std::string_view word = text::trim_white_space(decoded);
  // A failed query and an empty answer both mean the machine is unknown, which leads to creating
  // it.
  if (!succeeded(status) || word.empty()) return std::nullopt;
  return std::string(word);
}

std::vector<std::string> vm_start_args(const std::optional<std::string>& status, const fs::path& template_file) {
  // No status means a new machine: --name gives it the instance name and the template supplies its
  // configuration.
  if (!status) return {"start", "--tty=false", "--name=" + std::string(lima_instance), template_file.string()};
  return {"start", "--tty=false", std::string(lima_instance)};
}

std::string vm_start_failure_output(std::string_view err, std::string_view ha_log) {
  std::string out = text::decode_utf8_lenient(err) + "\n";
  if (!text::is_valid_utf8(ha_log)) return out;
  const auto lines = text::split_lines(ha_log);
  const std::size_t shown = std::min(lines.size(), ha_log_lines);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += '\n';
    out += lines[lines.size() - 1 - i];
  }
  return out;
}

asio::awaitable<Result<Unit, HostError>> install_lima(fs::path data_dir, const ProgressSink& sink) {
  // Only a finished unpack is renamed into place, so limactl's presence marks a complete install.
  if (entry_exists(limactl_path(data_dir))) co_return Unit{};

  const fs::path archive = lima_archive(data_dir);
  const std::string detail = "Downloading Lima " + pins::pins().lima.version;
  auto downloaded = co_await pins::download_pinned(lima_pin(), archive, download_progress(sink, detail));
  if (!downloaded) co_return Err(HostError{std::move(downloaded).error()});

  const fs::path staging = lima_staging_dir(data_dir);
  std::error_code ec;
  // Clears leftovers of an interrupted unpack; create_directories resets the shared error code, so
  // only its failure stops here.
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) co_return Err(io("making Lima's directory", ec));

  const platform::Command tar{
      .program = "tar", .args = {"-xzf", archive.string(), "-C", staging.string()}, .env = {}, .creation_flags = 0};
  // tar shares this process's standard streams; only its exit status decides success.
  auto spawned = platform::spawn(tar, platform::Stdio::inherit(), platform::Stdio::inherit(), platform::Stdio::inherit());
  if (!spawned) co_return Err(io("unpacking Lima", spawned.error()));
  auto unpacked = co_await platform::wait(spawned->child);
  if (!unpacked) co_return Err(io("unpacking Lima", unpacked.error()));
  if (!succeeded(*unpacked)) co_return Err(HostError{MessageError{"tar could not unpack " + platform::path_text(archive)}});

  // A Lima directory without limactl (the check above found none) is what an interrupted
  // placement or a damaged release leaves; replacing it is the only way the next start can work.
  const fs::path target = lima_dir(data_dir);
  if (entry_exists(target)) {
    fs::remove_all(target, ec);
    if (ec) co_return Err(io("placing Lima", ec));
  }
  // A complete tree reaches lima_dir in one rename, so a half-unpacked release never carries
  // limactl there.
  fs::rename(staging, target, ec);
  if (ec) co_return Err(io("placing Lima", ec));

  fs::remove(archive, ec);
  co_return Unit{};
}

asio::awaitable<Result<std::optional<std::string>, HostError>> vm_status(fs::path data_dir) {
  platform::Command list = limactl_command(data_dir);
  list.args = {"list", "--format", "{{.Status}}", std::string(lima_instance)};
  auto ran = co_await platform::run_captured(list);
  if (!ran) co_return Err(io("limactl list", ran.error()));
  co_return vm_status_from(ran->status, ran->out);
}

asio::awaitable<Result<Unit, HostError>> provision_lima(fs::path data_dir, const ProgressSink& sink) {
  if (auto installed = co_await install_lima(data_dir, sink); !installed) co_return Err(std::move(installed).error());

  const fs::path home = lima_home_dir(data_dir);
  std::error_code ec;
  if (!fs::is_directory(home, ec)) {
    fs::create_directories(home, ec);
    if (ec) co_return Err(io("making LIMA_HOME", ec));
  }

  auto status = co_await vm_status(data_dir);
  if (!status) co_return Err(std::move(status).error());
  // An empty optional never equals "Running", so an unknown machine goes on to creation.
  if (*status == "Running") co_return Unit{};

  const fs::path template_file = data_dir / vm_template_name;
  // Only a new machine needs the template; an existing one keeps the configuration it was made
  // with.
  if (!*status) {
    auto text = vm_template();
    if (!text) co_return Err(std::move(text).error());
    if (const std::error_code written = write_file(template_file, *text))
      co_return Err(io("writing the VM template", written));
  }
  platform::Command start = limactl_command(data_dir);
  start.args = vm_start_args(*status, template_file);
  sink(*status ? vm_progress("Starting the Linux VM")
               : vm_progress("Making the Linux VM (the first time downloads Ubuntu, about 600 MB)"));

  auto ran = co_await platform::run_captured(start);
  if (!ran) co_return Err(io("limactl start", ran.error()));
  if (succeeded(ran->status)) co_return Unit{};
  // The host-agent log lives in LIMA_HOME/<instance>; its tail is appended after limactl's stderr.
  const std::string ha_log = platform::read_file_or_empty(lima_home_dir(data_dir) / lima_instance / "ha.stderr.log");
  co_return Err(HostError{FailedError{"starting the Linux VM", exit_status_text(ran->status),
                                      vm_start_failure_output(ran->err, ha_log)}});
}

}  // namespace sf::host
