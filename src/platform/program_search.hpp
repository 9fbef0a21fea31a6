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

// How a system spells its search path: POSIX splits it at ":" and roots absolute folders at "/";
// Windows splits it at ";" and roots them at a drive ("C:\" or "C:/") or a share ("\\server\share").
enum class PathStyle { posix, windows };

// The first program file named `name` along `search`, searched only in its absolute folders: a
// relative one would search the working directory, where anyone who can put a file there could
// choose the program. On POSIX: a file with an execute bit. On Windows: a file with one of PATHEXT's
// extensions.
std::optional<std::filesystem::path> find_program(std::string_view search, std::string_view name);

// Whether a search path's folder is searched: an absolute folder in `style`'s spelling, whichever
// system this program runs on. On Windows "C:tools" (the drive's current folder) and "\tools" (the
// current drive) are relative too.
bool is_searched_folder(std::string_view folder, PathStyle style);

// The extensions a program name is tried with on Windows, from PATHEXT: split at ";", ASCII letters
// lower-cased, empty pieces kept (an empty one tries the bare name); ".EXE;.CMD;.BAT" when the
// variable is absent or not UTF-8.
std::vector<std::string> program_extensions(const char* pathext);

// The files a program search tries for `name`, in order: folder by folder along `search`, split as
// `style` splits it, the folders that are not searched skipped; within a folder the name followed
// directly by each extension.
std::vector<std::filesystem::path> path_candidates(std::string_view search, std::string_view name, PathStyle style,
                                                   std::span<const std::string> extensions);

}  // namespace sf::platform
