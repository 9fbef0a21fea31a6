#include "platform/program_search.hpp"

#include <cstdlib>

namespace fs = std::filesystem;

namespace sf::platform {

// A program is any file with one of PATHEXT's extensions.
std::optional<fs::path> find_program(std::string_view search, std::string_view name) {
  const std::vector<std::string> extensions = program_extensions(std::getenv("PATHEXT"));
  for (const fs::path& candidate : path_candidates(search, name, PathStyle::windows, extensions)) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace sf::platform
