#pragma once
// What the agents module's own files share beyond the public header.
#include <filesystem>
#include <optional>

#include "platform/known_folders.hpp"

namespace sf::agents {

// The known folder when it is an absolute path; nothing otherwise, so that no tool's file is
// ever looked for or written under the working directory.
std::optional<std::filesystem::path> user_folder(platform::KnownFolder folder);

}  // namespace sf::agents
