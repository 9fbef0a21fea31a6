#pragma once
// Where the service runs.
#include <filesystem>
#include <string_view>

namespace sf::host {

enum class HostKind { native, lima, wsl };

// The guest this build runs the service in: wsl on Windows, lima on macOS, native elsewhere. Every
// kind is compiled on every platform, so the other kinds' code runs in tests against stand-ins.
inline constexpr HostKind build_host_kind =
#if defined(_WIN32)
    HostKind::wsl;
#elif defined(__APPLE__)
    HostKind::lima;
#else
    HostKind::native;
#endif

// "native", "lima" or "wsl".
std::string_view display_name(HostKind k);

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
