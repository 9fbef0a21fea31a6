#pragma once
// What the agents module's own files share beyond the public header.
#include <cstddef>
#include <filesystem>
#include <optional>

#include "platform/known_folders.hpp"

namespace sf::agents {

// The known folder when it is an absolute path; nothing otherwise, so that no tool's file is
// ever looked for or written under the working directory.
std::optional<std::filesystem::path> user_folder(platform::KnownFolder folder);

// Each configuration read is noted, so that work on the pool knows whether it read large files
// (see pool.hpp).
void note_read(std::size_t bytes);
// What the calling thread has read since it last asked; starts it counting afresh.
std::size_t take_reads();

}  // namespace sf::agents
