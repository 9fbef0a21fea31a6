#include "host/guest.hpp"

#include <array>
#include <cstdlib>

#include "host/seam.hpp"
#include "util/text.hpp"

namespace sf::host {
namespace {

// What an AppImage runtime puts into its own environment for its bundled libraries; a child
// that inherited them would load the bundle's libraries instead of its own.
constexpr std::array<const char*, 19> appimage_variables = {
    "LD_LIBRARY_PATH", "LD_PRELOAD", "PYTHONHOME", "PYTHONPATH", "PERLLIB", "GSETTINGS_SCHEMA_DIR", "GTK_PATH",
    "GTK_EXE_PREFIX", "GTK_DATA_PREFIX", "GTK_IM_MODULE_FILE", "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR",
    "GIO_MODULE_DIR", "GIO_EXTRA_MODULES", "QT_PLUGIN_PATH", "APPDIR", "APPIMAGE", "OWD", "ARGV0"};

constexpr std::size_t failure_output_limit = 4000;

}  // namespace

const std::optional<std::string>& path_override() {
  // No platform of this build needs one; the function-local static keeps the once-only guard.
  static const std::optional<std::string> value;
  return value;
}

void sanitize_command(platform::Command& cmd) {
  cmd.creation_flags = platform::CREATE_NO_WINDOW;
  if (std::getenv("APPIMAGE") != nullptr) {
    for (const char* name : appimage_variables) cmd.env[name] = std::nullopt;
  }
  if (const auto& path = path_override()) cmd.env["PATH"] = *path;
}

platform::Command guest_command(const Host& host, std::string_view script) {
  platform::Command cmd = seam(host.kind).guest_command(host, script);
  sanitize_command(cmd);
  return cmd;
}

boost::asio::awaitable<Result<std::string, HostError>> run_in_guest(const Host& host, std::string_view label,
                                                                    std::string_view script,
                                                                    std::optional<platform::CaptureLimits> limits) {
  const platform::Command cmd = guest_command(host, script);
  // Not a conditional expression: GCC 12 miscompiles co_await inside one.
  Result<platform::Output, std::error_code> ran = Err(std::error_code{});
  if (limits)
    ran = co_await platform::run_captured(cmd, platform::Stdio::null(), *limits);
  else
    ran = co_await platform::run_captured(cmd);
  if (!ran) co_return Err(HostError{IoError{std::string(label), ran.error()}});

  std::string out = text::decode_utf8_lenient(ran->out);
  if (succeeded(ran->status)) co_return out;

  out += text::decode_utf8_lenient(ran->err);
  const std::string_view shown = text::first_scalars(text::trim_white_space(out), failure_output_limit);
  co_return Err(HostError{FailedError{std::string(label), exit_status_text(ran->status), std::string(shown)}});
}

}  // namespace sf::host
