#pragma once
// Where the pinned Lima release and Lima's machines live, and how a limactl child is built.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace sf::host {

// The name of the Lima machine, also its directory inside LIMA_HOME.
inline constexpr std::string_view lima_instance = "sallowfen";

// <data dir>/lima-<pinned Lima version>
std::filesystem::path lima_dir(const std::filesystem::path& data_dir);

// lima_dir/bin/limactl (no extension on any platform).
std::filesystem::path limactl_path(const std::filesystem::path& data_dir);

// <profile folder>/.sallowfen-lima, or <data dir>/.sallowfen-lima when there is no profile folder.
std::filesystem::path lima_home_dir(const std::filesystem::path& data_dir);

// limactl with LIMA_HOME set and nothing else: no arguments, no creation flags, no sanitize_command.
platform::Command limactl_command(const std::filesystem::path& data_dir);

}  // namespace sf::host
