#include "host/mcp_spec.hpp"

#include <cstdlib>

#include "host/host.hpp"
#include "host/lima/paths.hpp"
#include "host/wsl/runner.hpp"
#include "util/text.hpp"

namespace sf::host {
namespace {

std::string home_text() {
#ifdef _WIN32
  const wchar_t* home = _wgetenv(L"HOME");
  if (home == nullptr) return {};
  for (const wchar_t* c = home; *c != 0; ++c) {
    const bool high = *c >= 0xD800 && *c <= 0xDBFF;
    const bool low = *c >= 0xDC00 && *c <= 0xDFFF;
    if (low || (high && !(c[1] >= 0xDC00 && c[1] <= 0xDFFF))) return {};
    if (high) ++c;
  }
  return path_text(home);
#else
  const char* home = std::getenv("HOME");
  if (home == nullptr || !text::is_valid_utf8(home)) return {};
  return home;
#endif
}

}  // namespace

McpServerSpec mcp_spec_native() {
  return {home_text() + "/.local/bin/sallowfen", {"mcp"}, {}};
}

McpServerSpec mcp_spec_lima(const std::filesystem::path& data_dir) {
  return {path_text(limactl_path(data_dir)),
          {"shell", "--workdir", "/", std::string(lima_instance), "sh", "-c",
           "exec " + std::string(tool_reference) + " mcp"},
          {{"LIMA_HOME", path_text(lima_home_dir(data_dir))}}};
}

McpServerSpec mcp_spec_wsl() {
  return {wsl_exe_windows_text(),
          {"-d", std::string(wsl_distribution), "-u", std::string(guest_user), "--cd", "~", "-e",
           "/home/" + std::string(guest_user) + "/.local/bin/sallowfen", "mcp"},
          {}};
}

}  // namespace sf::host
