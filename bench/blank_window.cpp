// The floor the desktop window's start-up, memory and idle cost are measured against: the least a
// WebKitGTK 4.1 program does to show a page. GTK, one window of the desktop window's size with one
// web view in WebKit's default configuration but for what the program also changes in it to paint
// (accelerated compositing off where GL renders in software only, with the program's own test of
// that), and a page of one word (a page with no text has no first contentful paint to time).
// WebKitWebDriver starts it as it starts the program, so it allows automation when the driver asks
// for it, as the program's test build does.
#include <cstdlib>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "renderer.hpp"

namespace {

WebKitWebView* view = nullptr;

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "blank_window");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  auto software = sf::shell::software_rendering_only();
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  const bool automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitSettings* settings = webkit_settings_new();
  if (software.get())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                      "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 880);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, "<!doctype html><meta charset=\"utf-8\"><title>blank</title><p>blank</p>", nullptr);
  gtk_main();
  return 0;
}
