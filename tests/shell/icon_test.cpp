/*
 * Checks that draw_icon gives a square RGBA image at each size in icon_sizes. Cells of a 16-by-16
 * design are sampled to check transparent corners and the exact fill and dark detail colours at
 * every size.
 */
#include "shell/icon.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace sf::shell {
namespace {

// The pixel at (x, y) as "#rrggbbaa".
std::string pixel(const IconImage& image, int x, int y) {
  // Four bytes per pixel in row-major order: at size 32, pixel (3, 2) starts at (2*32+3)*4 = 268.
  const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.size) + static_cast<std::size_t>(x)) * 4;
  // Nine characters and the terminating NUL.
  char text[10];
  std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", image.rgba[at], image.rgba[at + 1], image.rgba[at + 2],
                image.rgba[at + 3]);
  return text;
}

TEST(Icon, TheRunningCrabInItsBoxAtEverySize) {
  for (const int size : icon_sizes) {
    SCOPED_TRACE(size);
    const IconImage image = draw_icon(size);
    ASSERT_EQ(image.size, size);
    ASSERT_EQ(image.rgba.size(), static_cast<std::size_t>(size * size * 4));
    // Points given in cells of the 16-cell art, read at their centres.
    const auto at = [&](int cx, int cy) { return pixel(image, (2 * cx + 1) * size / 32, (2 * cy + 1) * size / 32); };
    EXPECT_EQ(at(0, 0), "#00000000") << "a corner is transparent";
    EXPECT_EQ(at(15, 15), "#00000000");
    EXPECT_EQ(at(0, 7), "#3ddc97ff") << "a claw";
    EXPECT_EQ(at(15, 7), "#3ddc97ff");
    EXPECT_EQ(at(7, 5), "#3ddc97ff") << "the shell";
    EXPECT_EQ(at(4, 6), "#0a1150ff") << "an eye";
    EXPECT_EQ(at(11, 7), "#0a1150ff");
    EXPECT_EQ(at(7, 9), "#0a1150ff") << "the mouth";
    EXPECT_EQ(at(1, 4), "#0a1150ff") << "the box";
    EXPECT_EQ(at(7, 12), "#0a1150ff");
  }
}

}  // namespace
}  // namespace sf::shell
