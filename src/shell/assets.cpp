/*
 * Serves the files compiled into the program. find_asset binary-searches a table sorted by path,
 * content_type maps a path's final extension to a media type, is_html picks the pages that get the
 * content-security policy, and is_app_origin tests whether a URL lies under the app's own origin.
 */
#include "shell/assets.hpp"
#include "shell/shell.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace sf::shell {

const Asset* find_asset(AssetTable table, std::string_view request_path) {
  if (request_path == "/") request_path = "/index.html";
  // lower_bound needs the table sorted by path; it gives the first path not less than the request,
  // so an exact comparison follows.
  auto it = std::lower_bound(table.begin(), table.end(), request_path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == table.end() || it->path != request_path) return nullptr;
  return &*it;
}

std::string_view content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // Only a dot after the last slash counts: "/a.b/c" has no extension, and "/f.tar.woff2" gives
  // ".woff2". Matching is case-sensitive, so ".HTML" is unknown.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const auto ext = path.substr(dot);
    for (const auto& [e, type] : types) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

bool is_html(std::string_view path) { return path.ends_with(".html"); }

bool is_app_origin(std::string_view url) {
  const std::string origin = app_url("");
  // The match must end at the origin's end or at a slash: with origin O, both O and O + "/a"
  // match, but O + "y" does not.
  return url.starts_with(origin) && (url.size() == origin.size() || url[origin.size()] == '/');
}

}  // namespace sf::shell
