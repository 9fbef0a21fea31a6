#pragma once
// The page's files, compiled into the executable, and how the app scheme serves them.
#include <span>
#include <string_view>

namespace sf::shell {

struct Asset {
  std::string_view path;  // absolute, as the page requests it: "/index.html", "/assets/index-1a2b3c4d.js"
  std::string_view bytes;
};

// Sorted by path.
using AssetTable = std::span<const Asset>;

// The asset a request path names ("/" is the entry page); nothing when there is none.
const Asset* find_asset(AssetTable table, std::string_view request_path);

// The content type the path's extension stands for; "application/octet-stream" when unknown.
std::string_view content_type(std::string_view path);

// HTML pages are sent with the content-security policy.
bool is_html(std::string_view path);

}  // namespace sf::shell
