#pragma once
// The per-user folders the program keeps files in or edits files under.
#include <filesystem>
#include <optional>

namespace sf::platform {

enum class KnownFolder { Profile, RoamingAppData, LocalAppData };

// The folder's path, or nothing when the platform gives none (or it cannot be represented).
// Linux: Profile is $HOME; RoamingAppData is $XDG_CONFIG_HOME, else ~/.config; LocalAppData is
// $XDG_DATA_HOME, else ~/.local/share. A relative XDG value is ignored.
std::optional<std::filesystem::path> known_folder(KnownFolder folder);

// The user's temporary directory.
std::filesystem::path temp_dir();

}  // namespace sf::platform
