#pragma once
// What the agents module's own files share beyond the public header.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/known_folders.hpp"

namespace sf::agents {

// The known folder when it is an absolute path; nothing otherwise, so that no tool's file is
// ever looked for or written under the working directory.
std::optional<std::filesystem::path> user_folder(platform::KnownFolder folder);

// The extensions a program name is tried with on Windows, from PATHEXT: split at ";", ASCII letters
// lower-cased, empty pieces kept (an empty one tries the bare name); ".EXE;.CMD;.BAT" when the
// variable is absent or not UTF-8.
std::vector<std::string> program_extensions(const char* pathext);

// The files a program search tries for `name`, in order: folder by folder along `search` (split at
// `separator`; empty folders skipped, relative ones too unless `keep_relative`), and within a folder
// the name followed directly by each extension.
std::vector<std::filesystem::path> path_candidates(std::string_view search, std::string_view name, char separator,
                                                   std::span<const std::string> extensions, bool keep_relative);

}  // namespace sf::agents
