// Writes the application's icon as PNG files in the icon theme's layout, for installing:
//   write_icons DIR NAME   ->   DIR/<size>x<size>/apps/NAME.png for every icon size
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "shell/icon.hpp"

int main(int argc, char** argv) {
  // Anything but exactly two arguments prints the usage and exits with 2, apart from a failed
  // write's 1.
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_icons DIR NAME\n");
    return 2;
  }
  for (const int size : sf::shell::icon_sizes) {
    const sf::shell::IconImage image = sf::shell::draw_icon(size);
    const std::filesystem::path folder =
        std::filesystem::path(argv[1]) / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::filesystem::create_directories(folder);
    const std::string file = (folder / (std::string(argv[2]) + ".png")).string();
    // The pixbuf wraps the image's RGBA bytes without copying them and with no destroy function,
    // so `image` must outlive it; the row stride is four bytes a pixel, 256 for a 64-pixel icon.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size,
                                                 size * 4, nullptr, nullptr);
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    // The first size that cannot be saved stops the run with 1; files already written for smaller
    // indices stay.
    if (!saved) {
      std::fprintf(stderr, "write_icons: %s: %s\n", file.c_str(), error->message);
      g_error_free(error);
      return 1;
    }
  }
  return 0;
}
