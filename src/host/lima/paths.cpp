/*
 * Derives every Lima location from the data directory: the versioned release directory with its
 * limactl, and LIMA_HOME in the profile folder. limactl_command joins the two so each limactl
 * child sees the same machines.
 */
#include "host/lima/paths.hpp"

#include "pins/pins.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"

namespace sf::host {

std::filesystem::path lima_dir(const std::filesystem::path& data_dir) {
  return data_dir / ("lima-" + pins::pins().lima.version);
}

std::filesystem::path limactl_path(const std::filesystem::path& data_dir) {
  return lima_dir(data_dir) / "bin" / "limactl";
}

std::filesystem::path lima_home_dir(const std::filesystem::path& data_dir) {
  const auto profile = platform::known_folder(platform::KnownFolder::Profile);
  // Without a profile folder, LIMA_HOME moves into the data directory.
  return (profile ? *profile : data_dir) / ".sallowfen-lima";
}

platform::Command limactl_command(const std::filesystem::path& data_dir) {
  platform::Command cmd;
  cmd.program = limactl_path(data_dir);
  cmd.env["LIMA_HOME"] = platform::path_text(lima_home_dir(data_dir));
  return cmd;
}

}  // namespace sf::host
