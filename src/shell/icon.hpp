#pragma once
// The application's icon, the running crab in its box, drawn from its pixel art at any size.
#include <array>
#include <cstdint>
#include <vector>

namespace sf::shell {

struct IconImage {
  int size = 0;                    // width and height in pixels
  std::vector<std::uint8_t> rgba;  // rows from the top, 4 bytes a pixel, not premultiplied
};

// The sizes a window icon and the icon theme's folders use.
inline constexpr std::array<int, 7> icon_sizes = {16, 24, 32, 48, 64, 128, 256};

// The 16-cell art scaled to `size` pixels, each pixel taking the cell under its centre; the rest
// is transparent.
IconImage draw_icon(int size);

}  // namespace sf::shell
