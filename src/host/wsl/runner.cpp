#include "host/wsl/runner.hpp"

#include <cctype>

#include "host/guest.hpp"
#include "host/lima/paths.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "util/text.hpp"

namespace sf::host {
namespace {

// Windows' path join on text: a backslash goes in only where the text does not already end in a
// separator.
std::string windows_join(std::string base, std::string_view name) {
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  base += name;
  return base;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// A Windows folder named with its drive and root (C:\Windows) or as a share (\\server\share); on
// other platforms a path absolute there (the tests' stand-in Windows folder) counts too.
bool is_absolute_root(const std::filesystem::path& root, std::string_view text) {
  const bool drive = text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) != 0 && text[1] == ':' &&
                     is_separator(text[2]);
  const bool share = text.size() >= 2 && is_separator(text[0]) && is_separator(text[1]);
  return drive || share || root.is_absolute();
}

struct SystemRoot {
  std::filesystem::path path;
  std::string text;
};

// SystemRoot, or C:\Windows when it is unset, empty or relative: the Windows folder must never be
// looked for relative to the working directory, as the programs found there run elevated or as the
// guest.
SystemRoot system_root() {
  if (auto root = platform::env_path("SystemRoot")) {
    std::string text = platform::path_text(*root);
    if (is_absolute_root(*root, text)) return {std::move(*root), std::move(text)};
  }
  return {std::filesystem::path("C:\\Windows"), "C:\\Windows"};
}

}  // namespace

std::filesystem::path wsl_exe_path() { return system_root().path / "System32" / "wsl.exe"; }

std::string wsl_exe_windows_text() {
  return windows_join(windows_join(system_root().text, "System32"), "wsl.exe");
}

std::filesystem::path powershell_exe_path() {
  return system_root().path / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
}

platform::Command wsl_command() {
  platform::Command cmd;
  cmd.program = wsl_exe_path();
  cmd.env["WSL_UTF8"] = "1";
  sanitize_command(cmd);
  return cmd;
}

boost::asio::awaitable<Result<std::string, HostError>> run_wsl(const std::vector<std::string>& args,
                                                               std::string_view label) {
  platform::Command cmd = wsl_command();
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  auto ran = co_await platform::run_captured(cmd);
  if (!ran) co_return Err(HostError{IoError{std::string(label), ran.error()}});

  // wsl.exe's own messages may come as UTF-16 despite WSL_UTF8; dropping the NULs recovers ASCII.
  std::string out = text::strip_nuls(text::decode_utf8_lenient(ran->out));
  if (succeeded(ran->status)) co_return out;

  out += text::strip_nuls(text::decode_utf8_lenient(ran->err));
  co_return Err(HostError{FailedError{std::string(label), exit_status_text(ran->status), std::move(out)}});
}

}  // namespace sf::host
