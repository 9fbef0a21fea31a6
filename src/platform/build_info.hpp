#pragma once
// What the program was built for, as host_info and the self-test report name it.
#include <string_view>

namespace sf::platform {

inline constexpr std::string_view build_os =
#if defined(_WIN32)
    "windows";
#elif defined(__APPLE__)
    "macos";
#else
    "linux";
#endif

inline constexpr std::string_view build_arch =
#if defined(__aarch64__) || defined(_M_ARM64)
    "aarch64";
#else
    "x86_64";
#endif

}  // namespace sf::platform
