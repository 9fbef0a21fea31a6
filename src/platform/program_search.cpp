#include "platform/program_search.hpp"

#include "util/text.hpp"

namespace sf::platform {

std::vector<std::string> program_extensions(const char* pathext) {
  const std::string_view text =
      pathext != nullptr && text::is_valid_utf8(pathext) ? std::string_view(pathext) : ".EXE;.CMD;.BAT";
  std::vector<std::string> extensions;
  std::size_t from = 0;
  for (;;) {
    const auto semicolon = text.find(';', from);
    std::string piece(text.substr(from, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - from));
    for (char& c : piece)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    extensions.push_back(std::move(piece));
    if (semicolon == std::string_view::npos) return extensions;
    from = semicolon + 1;
  }
}

std::vector<std::filesystem::path> path_candidates(std::string_view search, std::string_view name, char separator,
                                                   std::span<const std::string> extensions, bool keep_relative) {
  std::vector<std::filesystem::path> candidates;
  for (;;) {
    const auto end = search.find(separator);
    const std::string_view piece = search.substr(0, end);
    const std::filesystem::path folder{std::string(piece)};
    if (!piece.empty() && (keep_relative || folder.is_absolute())) {
      for (const std::string& extension : extensions) candidates.push_back(folder / (std::string(name) + extension));
    }
    if (end == std::string_view::npos) return candidates;
    search.remove_prefix(end + 1);
  }
}

}  // namespace sf::platform
