#pragma once
// Where the service runs.
#include <filesystem>
#include <string_view>

namespace sf::host {

enum class HostKind { native, lima, wsl };

constexpr std::string_view display_name(HostKind k) {
  switch (k) {
    case HostKind::native: return "native";
    case HostKind::lima: return "lima";
    case HostKind::wsl: return "wsl";
  }
  return {};
}

// The kind plus, for lima and wsl, the application's data directory.
struct Host {
  HostKind kind = HostKind::native;
  std::filesystem::path data_dir;
};

// The WSL distribution and its user.
inline constexpr std::string_view wsl_distribution = "Sallowfen";
inline constexpr std::string_view guest_user = "sallowfen";
// How guest scripts address the service's tool.
inline constexpr std::string_view tool_reference = "\"$HOME/.local/bin/sallowfen\"";

}  // namespace sf::host
