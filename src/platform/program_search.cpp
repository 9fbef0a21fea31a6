/*
 * Turns the text of a search path and a program name into the ordered list of files to try.
 * program_extensions splits PATHEXT into lower-cased suffixes, and path_candidates splits the
 * search path by style, keeps only the folders is_searched_folder accepts, and joins each one with
 * the name plus every suffix.
 */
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
    // An empty piece is kept, so ".EXE;;.Bat" yields ".exe", "" and ".bat", and an empty variable
    // yields a single empty extension.
    std::string piece(text.substr(from, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - from));
    for (char& c : piece)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    extensions.push_back(std::move(piece));
    // The last piece has no semicolon after it; a trailing semicolon still adds an empty piece
    // here.
    if (semicolon == std::string_view::npos) return extensions;
    from = semicolon + 1;
  }
}

namespace {

bool is_windows_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool is_searched_folder(std::string_view folder, PathStyle style) {
  if (style == PathStyle::posix) return folder.starts_with('/');
  // A drive and its root.
  if (folder.size() >= 3 && is_ascii_letter(folder[0]) && folder[1] == ':' && is_windows_separator(folder[2]))
    return true;
  // A share, or a path in the forms that begin like one ("\\?\C:\...", "\\.\...").
  return folder.size() >= 3 && is_windows_separator(folder[0]) && is_windows_separator(folder[1]) &&
         !is_windows_separator(folder[2]);
}

std::vector<std::filesystem::path> path_candidates(std::string_view search, std::string_view name, PathStyle style,
                                                   std::span<const std::string> extensions) {
  const char separator = style == PathStyle::posix ? ':' : ';';
  std::vector<std::filesystem::path> candidates;
  for (;;) {
    // Each searched folder gives one candidate per extension: "/bin:tools:/usr/bin" in POSIX style
    // with one extension gives two files, because the relative "tools" is skipped.
    const auto end = search.find(separator);
    const std::string_view folder = search.substr(0, end);
    if (is_searched_folder(folder, style)) {
      const std::filesystem::path searched{std::string(folder)};
      for (const std::string& extension : extensions) candidates.push_back(searched / (std::string(name) + extension));
    }
    if (end == std::string_view::npos) return candidates;
    search.remove_prefix(end + 1);
  }
}

}  // namespace sf::platform
