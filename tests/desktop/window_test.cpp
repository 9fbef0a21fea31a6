// The real main window on a display (the test runs under Xvfb): what it shows before the page
// paints, and its icon.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "desktop/app_config.hpp"
#include "shell/shell.hpp"
#include "shell/title.hpp"
#include "support/temp_home.hpp"

namespace sf::desktop {
namespace {

// The shell is built once per process, with its main window on an empty page.
const shell::ShellConfig& started() {
  static const shell::ShellConfig config = [] {
    shell::ShellConfig c = app_config();
    c.main_window.url = "about:blank";
    const auto built = shell::init(c, [](shell::Invocation&) { return false; });
    if (!built) ADD_FAILURE() << built.error();
    return c;
  }();
  return config;
}

TEST(MainWindow, HasTheDarkBackgroundAndTheIconFromItsFirstFrame) {
  const test::TempHome home;
  const shell::ShellConfig& config = started();

  GList* toplevels = gtk_window_list_toplevels();
  ASSERT_EQ(g_list_length(toplevels), 1u);
  GtkWidget* window = GTK_WIDGET(toplevels->data);
  g_list_free(toplevels);

  // The window itself, not only the web view, is painted in the configured colour.
  GdkRGBA* background = nullptr;
  gtk_style_context_get(gtk_widget_get_style_context(window), GTK_STATE_FLAG_NORMAL, "background-color", &background,
                        nullptr);
  ASSERT_NE(background, nullptr);
  const shell::Rgba want = *config.main_window.background;
  EXPECT_NEAR(background->red * 255, want.r, 0.5);
  EXPECT_NEAR(background->green * 255, want.g, 0.5);
  EXPECT_NEAR(background->blue * 255, want.b, 0.5);
  EXPECT_NEAR(background->alpha * 255, want.a, 0.5);
  gdk_rgba_free(background);

  // Every window gets the application's icon at each of its sizes.
  GList* icons = gtk_window_get_icon_list(GTK_WINDOW(window));
  if (icons == nullptr) icons = gtk_window_get_default_icon_list();
  std::set<int> sizes;
  for (GList* item = icons; item != nullptr; item = item->next) {
    GdkPixbuf* icon = GDK_PIXBUF(item->data);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon));
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
    sizes.insert(gdk_pixbuf_get_width(icon));
  }
  g_list_free(icons);
  EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 128, 256}));
}

TEST(PreviewWindow, AHugeTitleIsCutAndTheProgramLives) {
  const test::TempHome home;
  const shell::ShellConfig& config = started();

  // X refuses a property this large with an error that ends the program.
  shell::WindowConfig preview;
  preview.label = "preview-1";
  preview.title = std::string(16 << 20, 'x');
  preview.url = "about:blank";
  ASSERT_TRUE(shell::create_window(preview));
  GtkWindow* window = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next)
    if (gtk_window_get_title(GTK_WINDOW(item->data)) != config.main_window.title) window = GTK_WINDOW(item->data);
  g_list_free(toplevels);
  ASSERT_NE(window, nullptr);
  // The window reaches the display: an X error would end the test here.
  gtk_widget_show_all(GTK_WIDGET(window));
  gdk_display_sync(gdk_display_get_default());
  while (gtk_events_pending()) gtk_main_iteration();
  gdk_display_sync(gdk_display_get_default());
  EXPECT_EQ(std::string(gtk_window_get_title(window)), std::string(shell::title_max_bytes, 'x'));
  EXPECT_TRUE(shell::window_exists("preview-1"));
}

}  // namespace
}  // namespace sf::desktop
