// The floor the desktop window's start-up, memory and idle cost are measured against: the least a
// WebKitGTK 4.1 program does to show a page. GTK, one window of the desktop window's size with one
// web view in WebKit's default configuration but for what the program also changes in it to paint
// (accelerated compositing off where GL renders in software only, with the program's own test of
// that), and a page of one word (a page with nothing drawn in it would show no first paint to
// time). The benchmarks start it as they start the program, directly, with no test driver.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "renderer.hpp"

int main(int argc, char** argv) {
  auto software = sf::shell::software_rendering_only();
  gtk_init(&argc, &argv);
  WebKitSettings* settings = webkit_settings_new();
  if (software.get())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 880);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, "<!doctype html><meta charset=\"utf-8\"><title>blank</title><p>blank</p>", nullptr);
  gtk_main();
  return 0;
}
