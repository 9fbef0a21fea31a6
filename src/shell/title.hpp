#pragma once
// Window titles as the window system can carry them.
#include <cstddef>
#include <string_view>

namespace sf::shell {

// The longest title, in bytes of UTF-8, that a window is given. X refuses a property larger than
// its request limit and ends the program for it; no title bar shows a fraction of this anyway.
inline constexpr std::size_t title_max_bytes = 1024;

// The title cut to at most `max_bytes` bytes, at the last boundary between user-perceived
// characters (grapheme clusters) that fits; when not even the first of them fits, at the last
// whole code point. A title that fits is answered whole.
std::string_view window_title(std::string_view title, std::size_t max_bytes = title_max_bytes);

}  // namespace sf::shell
