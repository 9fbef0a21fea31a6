// The real windows on a display (the test runs under Xvfb): what the main window shows before the
// page paints, and its icon; a preview's title; how a page's answers pace what native code sends it.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <webkit2/webkit2.h>

#include "desktop/app_config.hpp"
#include "shell/shell.hpp"
#include "shell/title.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace sf::desktop {
namespace {

// What the page's commands reach; a test that serves commands sets it.
std::function<bool(shell::Invocation&)> commands;

// The shell is built once per process, with its main window on an empty page.
const shell::ShellConfig& started() {
  static const shell::ShellConfig config = [] {
    shell::ShellConfig c = app_config();
    c.main_window.url = "about:blank";
    const auto built = shell::init(c, [](shell::Invocation& inv) { return commands && commands(inv); });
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

// Runs the main loop until `done` holds (false after 30 s).
bool pump_until(const std::function<bool()>& done) {
  return test::wait_until(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return done();
      },
      std::chrono::seconds(30), std::chrono::milliseconds(2));
}

GtkWidget* toplevel_titled(const std::string& title) {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next)
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(item->data)), title.c_str()) == 0) found = GTK_WIDGET(item->data);
  g_list_free(toplevels);
  return found;
}

// Runs `script` in the page, after every message already sent to it, and waits for its value, as
// text.
std::string run_script(WebKitWebView* view, const std::string& script) {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  struct Run {
    bool done = false;
    std::string value;
  } run;
  webkit_web_view_evaluate_javascript(
      view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Run*>(data);
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
          char* text = jsc_value_to_string(value);
          r->value = text;
          g_free(text);
          g_object_unref(value);
        } else {
          r->value = std::string("error: ") + error->message;
          g_error_free(error);
        }
        r->done = true;
      },
      &run);
  EXPECT_TRUE(pump_until([&] { return run.done; })) << script;
  return run.value;
}

// A page on the application's origin (so it has the command bridge) whose channel handler holds a
// message's promise when the message asks for it, and a channel of it on the native side.
std::optional<shell::Channel> watched_channel(WebKitWebView* view) {
  const bool loaded = pump_until([&] {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && shell::is_app_origin(uri) && !webkit_web_view_is_loading(view);
  });
  if (!loaded) return std::nullopt;
  std::optional<shell::Channel> channel;
  commands = [&](shell::Invocation& inv) {
    if (inv.command != "watch") return false;
    channel = shell::arg_channel(inv, "channel");
    inv.responder.resolve("null");
    return true;
  };
  run_script(view, R"(
    globalThis.held = [];
    globalThis.seen = [];
    Object.defineProperty(globalThis, '__sfDeliver', {value: (id, message) => {
      seen.push(message.n);
      return message.hold ? new Promise((settle) => held.push(settle)) : message.n;
    }});
    webkit.messageHandlers.sf.postMessage(JSON.stringify({cmd: 'watch', args: {channel: {__sfChannel: 1}}}));
    'ok')");
  pump_until([&] { return channel.has_value(); });
  commands = nullptr;
  return channel;
}

// A page that reads a stream slowly holds the sender back: a message counts as taken once the
// promise its handler answered settles, and what a document never answered counts as taken once
// the document goes, so that no sender waits for ever.
TEST(Bridge, AMessageIsTakenWhenThePageSettlesItOrGoes) {
  const test::TempHome home;
  started();
  shell::WindowConfig config;
  config.label = "paced";
  config.title = "paced";
  // A document of the page's own origin that runs none of the page's code.
  config.url = shell::app_url("/favicon.svg");
  ASSERT_TRUE(shell::create_window(config));
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(toplevel_titled("paced"))));
  ASSERT_NE(view, nullptr);

  auto channel = watched_channel(view);
  ASSERT_TRUE(channel);
  bool held_taken = false, plain_taken = false;
  ASSERT_TRUE(channel->send(R"({"n":1,"hold":true})", [&] { held_taken = true; }));
  ASSERT_TRUE(channel->send(R"({"n":2})", [&] { plain_taken = true; }));
  // Messages reach the page in order: once the second is taken, the first has run and waits.
  ASSERT_TRUE(pump_until([&] { return plain_taken; }));
  EXPECT_EQ(run_script(view, "seen.join(',')"), "1,2");
  EXPECT_FALSE(held_taken);
  run_script(view, "held.shift()(); 'settled'");
  EXPECT_TRUE(pump_until([&] { return held_taken; }));

  // A new document never answers what the old one held.
  bool reload_taken = false;
  ASSERT_TRUE(channel->send(R"({"n":3,"hold":true})", [&] { reload_taken = true; }));
  EXPECT_EQ(run_script(view, "seen.join(',')"), "1,2,3");
  EXPECT_FALSE(reload_taken);
  webkit_web_view_reload(view);
  EXPECT_TRUE(pump_until([&] { return reload_taken; }));
  EXPECT_FALSE(channel->send(R"({"n":4})"));

  // Nor does a window that closes.
  channel = watched_channel(view);
  ASSERT_TRUE(channel);
  bool close_taken = false;
  ASSERT_TRUE(channel->send(R"({"n":5,"hold":true})", [&] { close_taken = true; }));
  EXPECT_EQ(run_script(view, "seen.join(',')"), "5");
  EXPECT_FALSE(close_taken);
  gtk_widget_destroy(toplevel_titled("paced"));
  EXPECT_TRUE(pump_until([&] { return close_taken; }));
  EXPECT_FALSE(shell::window_exists("paced"));
}

}  // namespace
}  // namespace sf::desktop
