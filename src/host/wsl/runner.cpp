#include "host/wsl/runner.hpp"

#include <cstdlib>

#include "host/guest.hpp"
#include "host/lima/paths.hpp"
#include "util/text.hpp"

namespace sf::host {
namespace {

// Windows' path join on text: a backslash goes in only where the text does not already end in a
// separator, and never after an empty text or a bare drive ("C:").
std::string windows_join(std::string base, std::string_view name) {
  const bool bare_drive = base.size() == 2 && base[1] == ':';
  if (!base.empty() && base.back() != '\\' && base.back() != '/' && !bare_drive) base += '\\';
  base += name;
  return base;
}

}  // namespace

std::filesystem::path wsl_exe_path() {
#ifdef _WIN32
  const wchar_t* root = _wgetenv(L"SystemRoot");
  const std::filesystem::path base = root != nullptr ? std::filesystem::path(root) : std::filesystem::path(L"C:\\Windows");
#else
  const char* root = std::getenv("SystemRoot");
  const std::filesystem::path base = root != nullptr ? root : "C:\\Windows";
#endif
  return base / "System32" / "wsl.exe";
}

std::string wsl_exe_windows_text() {
#ifdef _WIN32
  const wchar_t* root = _wgetenv(L"SystemRoot");
  std::string base = root != nullptr ? path_text(root) : "C:\\Windows";
#else
  const char* root = std::getenv("SystemRoot");
  std::string base = root != nullptr ? text::decode_utf8_lenient(root) : "C:\\Windows";
#endif
  return windows_join(windows_join(std::move(base), "System32"), "wsl.exe");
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
