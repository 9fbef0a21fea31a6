/*
 * Rasterises a fixed 16 x 16 table of coloured rectangles into an RGBA image of any size. Each
 * output pixel samples the art cell under its centre, and the last rectangle in the table that
 * covers that cell decides the colour. The buffer starts zero-filled, so pixels that no rectangle
 * covers stay fully transparent.
 */
#include "shell/icon.hpp"

#include <cstddef>

namespace sf::shell {
namespace {

struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb navy{0x0A, 0x11, 0x50};
constexpr Rgb crab{0x3D, 0xDC, 0x97};

// The running state's image on a 16 x 16 grid, as the page's favicon draws it: later cells cover
// earlier ones.
struct Cells {
  int x, y, w, h;
  Rgb color;
};
constexpr std::array<Cells, 10> art = {{
    {2, 3, 12, 1, navy},
    {1, 4, 14, 7, navy},
    {2, 11, 12, 2, navy},
    {2, 4, 12, 7, crab},
    {3, 11, 10, 1, crab},
    {4, 6, 2, 2, navy},
    {10, 6, 2, 2, navy},
    {5, 9, 6, 1, navy},
    {0, 6, 1, 3, crab},
    {15, 6, 1, 3, crab},
}};
constexpr int grid = 16;

}  // namespace

IconImage draw_icon(int size) {
  IconImage image;
  image.size = size;
  image.rgba.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4, 0);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      // This is the pixel centre (px + 0.5) * 16 / size in integer arithmetic: at size 32, px 5
      // gives 176 / 64 = 2, and at size 8, px 0 gives 16 / 16 = 1.
      const int cx = (2 * px + 1) * grid / (2 * size);
      const int cy = (2 * py + 1) * grid / (2 * size);
      const Cells* top = nullptr;
      for (const Cells& c : art)
        if (cx >= c.x && cx < c.x + c.w && cy >= c.y && cy < c.y + c.h) top = &c;
      if (top == nullptr) continue;
      std::uint8_t* pixel = &image.rgba[(static_cast<std::size_t>(py) * static_cast<std::size_t>(size) +
                                         static_cast<std::size_t>(px)) * 4];
      pixel[0] = top->color.r;
      pixel[1] = top->color.g;
      pixel[2] = top->color.b;
      pixel[3] = 0xFF;
    }
  }
  return image;
}

}  // namespace sf::shell
