#pragma once
// Finding a program by its name along a search path (the text of PATH), the way this system's
// shell finds one.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sf::platform {

// The first program file named `name` along `search`. On POSIX: a file with an execute bit in an
// absolute folder (a relative one would search the working directory), folders split at ":". On
// Windows: a file with one of PATHEXT's extensions, folders split at ";" and taken as written.
std::optional<std::filesystem::path> find_program(std::string_view search, std::string_view name);

// The extensions a program name is tried with on Windows, from PATHEXT: split at ";", ASCII letters
// lower-cased, empty pieces kept (an empty one tries the bare name); ".EXE;.CMD;.BAT" when the
// variable is absent or not UTF-8.
std::vector<std::string> program_extensions(const char* pathext);

// The files a program search tries for `name`, in order: folder by folder along `search` (split at
// `separator`; empty folders skipped, relative ones too unless `keep_relative`), and within a folder
// the name followed directly by each extension.
std::vector<std::filesystem::path> path_candidates(std::string_view search, std::string_view name, char separator,
                                                   std::span<const std::string> extensions, bool keep_relative);

}  // namespace sf::platform
