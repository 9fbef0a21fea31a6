#include "platform/known_folders.hpp"

#include <cstdlib>

namespace sf::platform {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::filesystem::path(v);
}

// An XDG base directory: the variable when it holds an absolute path (the XDG rule ignores a
// relative one), else `fallback` under the home directory.
std::optional<std::filesystem::path> xdg_dir(const char* name, const char* fallback) {
  if (auto p = env_path(name); p && p->is_absolute()) return p;
  if (auto home = env_path("HOME")) return *home / fallback;
  return std::nullopt;
}

}  // namespace

// The home directory is $HOME only: without it there is no folder, rather than a guess from the
// password database that the environment did not name.
std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Profile:
      return env_path("HOME");
    case KnownFolder::RoamingAppData:
      return xdg_dir("XDG_CONFIG_HOME", ".config");
    case KnownFolder::LocalAppData:
      return xdg_dir("XDG_DATA_HOME", ".local/share");
  }
  return std::nullopt;
}

std::filesystem::path temp_dir() { return std::filesystem::temp_directory_path(); }

}  // namespace sf::platform
