#include "unseen.hpp"

namespace sf::shell {
namespace {

// What is known of one window; lives as long as the window.
struct Sight {
  GtkWidget* view = nullptr;
  bool minimized = false;
  bool unmapped = false;
  bool covered = false;
  bool view_had_focus = false;
};

void update(GtkWindow* window, Sight& sight) {
  const bool seen = !sight.minimized && !sight.unmapped && !sight.covered;
  if ((gtk_widget_get_child_visible(sight.view) != FALSE) == seen) return;
  if (!seen) {
    // Taking the view off the screen takes the keyboard focus from it; it gets it back on return.
    sight.view_had_focus = gtk_window_get_focus(window) == sight.view;
    gtk_widget_set_child_visible(sight.view, FALSE);
    return;
  }
  gtk_widget_set_child_visible(sight.view, TRUE);
  if (sight.view_had_focus) gtk_widget_grab_focus(sight.view);
}

// The engine notices some minimized windows itself, not all: one rule here for every way a window
// leaves the screen.
gboolean on_state(GtkWidget* window, GdkEventWindowState* event, gpointer data) {
  constexpr auto away = static_cast<GdkWindowState>(GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN);
  if ((event->changed_mask & away) == 0) return FALSE;
  auto& sight = *static_cast<Sight*>(data);
  sight.minimized = (event->new_window_state & away) != 0;
  // Back on the screen, the display reports how much of it is covered before anything is drawn.
  if (!sight.minimized) sight.covered = false;
  update(GTK_WINDOW(window), sight);
  return FALSE;
}

// A window manager takes a window off the screen by unmapping it: on another workspace, where it
// says nothing of being minimized or hidden, and when it minimizes a window without saying so.
gboolean on_map_change(GtkWidget* window, GdkEvent* event, gpointer data) {
  auto& sight = *static_cast<Sight*>(data);
  sight.unmapped = event->type == GDK_UNMAP;
  // Back on the screen, the display reports how much of it is covered before anything is drawn.
  if (!sight.unmapped) sight.covered = false;
  update(GTK_WINDOW(window), sight);
  return FALSE;
}

// The display reports this only without a compositing manager; with one, windows are never covered.
gboolean on_visibility(GtkWidget* window, GdkEventVisibility* event, gpointer data) {
  auto& sight = *static_cast<Sight*>(data);
  sight.covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
  update(GTK_WINDOW(window), sight);
  return FALSE;
}

}  // namespace

void rest_when_unseen(GtkWindow* window, GtkWidget* view) {
  auto* sight = new Sight{view};
  g_object_set_data_full(G_OBJECT(window), "sf-sight", sight, [](gpointer p) { delete static_cast<Sight*>(p); });
  gtk_widget_add_events(GTK_WIDGET(window), GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), sight);
  g_signal_connect(window, "visibility-notify-event", G_CALLBACK(on_visibility), sight);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map_change), sight);
  g_signal_connect(window, "unmap-event", G_CALLBACK(on_map_change), sight);
}

}  // namespace sf::shell
