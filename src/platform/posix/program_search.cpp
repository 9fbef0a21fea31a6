#include "platform/program_search.hpp"

namespace fs = std::filesystem;

namespace sf::platform {
namespace {

// A file someone may run: a file of that name without execute permission would only fail to start.
bool is_program(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  constexpr auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  return !ec && fs::exists(st) && !fs::is_directory(st) && (st.permissions() & exec) != fs::perms::none;
}

}  // namespace

std::optional<fs::path> find_program(std::string_view search, std::string_view name) {
  const std::string bare[] = {""};
  for (const fs::path& candidate : path_candidates(search, name, PathStyle::posix, bare)) {
    if (is_program(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace sf::platform
