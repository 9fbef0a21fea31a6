// The real windows on a display (the test runs under Xvfb): what the main window shows before the
// page paints, and its icon; a preview's title; how a page's answers pace what native code sends it;
// which documents are reported gone; a window whose engine process keeps ending.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>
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
// How many documents were reported gone.
int gone_reports = 0;

// The shell is built once per process, with its main window on an empty page. However slowly this
// machine loads a page, the ends of an engine process that a test causes all count as recent.
const shell::ShellConfig& started() {
  static const shell::ShellConfig config = [] {
    shell::ShellConfig c = app_config();
    c.main_window.url = "about:blank";
    c.reload.within = std::chrono::hours(24);
    const auto built = shell::init(
        c, [](shell::Invocation& inv) { return commands && commands(inv); },
        [](const shell::PageLink&) { ++gone_reports; });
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

WebKitWebView* view_of(GtkWidget* widget) {
  if (widget == nullptr || WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* item = children; item != nullptr && found == nullptr; item = item->next)
    found = view_of(GTK_WIDGET(item->data));
  g_list_free(children);
  return found;
}

// A window of its own with a document of the page's origin that runs none of the page's code; its
// view, or nothing when it could not be made.
WebKitWebView* page_window(const std::string& label) {
  shell::WindowConfig config;
  config.label = label;
  config.title = label;
  config.url = shell::app_url("/favicon.svg");
  if (!shell::create_window(config)) return nullptr;
  return view_of(toplevel_titled(label));
}

// Whether `view` shows its document of the page's origin, loaded.
bool shows_the_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && shell::is_app_origin(uri) && !webkit_web_view_is_loading(view);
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
  if (!pump_until([&] { return shows_the_page(view); })) return std::nullopt;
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
  auto* view = page_window("paced");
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

// The engine runs the page's calls in order: a reach answers once the page has run every message
// sent before it, whether or not it has taken them; a page that has gone is reached at once.
TEST(Bridge, AReachAnswersOnceThePageHasRunWhatCameBefore) {
  const test::TempHome home;
  started();
  auto* view = page_window("reached");
  ASSERT_NE(view, nullptr);

  auto channel = watched_channel(view);
  ASSERT_TRUE(channel);
  bool taken = false, plain_taken = false, reached = false, plain_taken_first = false;
  ASSERT_TRUE(channel->send(R"({"n":1,"hold":true})", [&] { taken = true; }));
  ASSERT_TRUE(channel->send(R"({"n":2})", [&] { plain_taken = true; }));
  channel->reach([&] {
    reached = true;
    plain_taken_first = plain_taken;
  });
  ASSERT_TRUE(pump_until([&] { return reached; }));
  // The page answered the message before it first: the reach went through the engine behind it.
  EXPECT_TRUE(plain_taken_first);
  EXPECT_EQ(run_script(view, "seen.join(',')"), "1,2");
  EXPECT_FALSE(taken);

  // A page that has gone is reached at once.
  gtk_widget_destroy(toplevel_titled("reached"));
  ASSERT_TRUE(pump_until([&] { return taken; }));
  reached = false;
  channel->reach([&] { reached = true; });
  EXPECT_TRUE(pump_until([&] { return reached; }));
}

// Counts the loads of a view that finished.
class Loads {
 public:
  explicit Loads(WebKitWebView* view) : view_(WEBKIT_WEB_VIEW(g_object_ref(view))) {
    id_ = g_signal_connect(view_, "load-changed", G_CALLBACK(on_change), this);
  }
  ~Loads() {
    if (g_signal_handler_is_connected(view_, id_)) g_signal_handler_disconnect(view_, id_);
    g_object_unref(view_);
  }
  Loads(const Loads&) = delete;
  Loads& operator=(const Loads&) = delete;

  int finished = 0;

 private:
  static void on_change(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) ++static_cast<Loads*>(self)->finished;
  }
  WebKitWebView* view_;
  gulong id_ = 0;
};

// Only a document that invoked a command can have started work that must end when it goes; the
// going of any other, such as the window's first document at its first load, is not reported, so
// that the handler never waits for the program's start-up before anything was asked of it.
TEST(Bridge, OnlyADocumentThatInvokedACommandIsReportedGone) {
  const test::TempHome home;
  started();
  const int before = gone_reports;
  auto* view = page_window("reported");
  ASSERT_NE(view, nullptr);
  Loads loads(view);

  ASSERT_TRUE(pump_until([&] { return loads.finished == 1; }));
  webkit_web_view_reload(view);
  ASSERT_TRUE(pump_until([&] { return loads.finished == 2; }));
  EXPECT_EQ(gone_reports, before) << "documents that invoked nothing went";

  bool invoked = false;
  commands = [&](shell::Invocation& inv) {
    invoked = true;
    inv.responder.resolve("null");
    return true;
  };
  run_script(view, R"(webkit.messageHandlers.sf.postMessage(JSON.stringify({cmd: 'anything', args: {}})); 'sent')");
  ASSERT_TRUE(pump_until([&] { return invoked; }));
  commands = nullptr;
  webkit_web_view_reload(view);
  ASSERT_TRUE(pump_until([&] { return loads.finished == 3; }));
  EXPECT_EQ(gone_reports, before + 1) << "the document that invoked a command went";

  gtk_widget_destroy(toplevel_titled("reported"));
  ASSERT_TRUE(pump_until([] { return !shell::window_exists("reported"); }));
  EXPECT_EQ(gone_reports, before + 1) << "the window closed on a document that invoked nothing";
}

// A command answered while its handler runs reaches the page before what other threads queued for
// the main thread meanwhile (a stream's messages wait there by the hundred), but never before what
// the handler sent itself.
TEST(Bridge, AnAnswerGivenAtOnceWaitsOnlyForWhatItsHandlerSent) {
  const test::TempHome home;
  started();
  auto* view = page_window("answers");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(pump_until([&] { return shows_the_page(view); }));
  run_script(view, R"(
    globalThis.order = [];
    Object.defineProperty(globalThis, '__sfDeliver', {value: () => { order.push('its message'); }});
    'ok')");

  constexpr int others = 100;
  struct Case {
    std::string what;
    bool sends_first;
    std::string want;  // the page's order, the others' turns left out
  };
  const Case cases[] = {
      {"others queued meanwhile", false, "answer"},
      {"its own message first", true, "its message,answer"},
  };
  for (const auto& c : cases) {
    commands = [&](shell::Invocation& inv) {
      if (c.sends_first) {
        auto channel = shell::arg_channel(inv, "channel");
        if (!channel) return true;
        channel->send("{}");
      }
      for (int i = 0; i < others; ++i) {
        shell::post_main([view] {
          const std::string script = "order.push('other')";
          webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                              nullptr, nullptr, nullptr, nullptr);
        });
      }
      inv.responder.resolve("null");
      return true;
    };
    run_script(view, R"(
      order.length = 0;
      webkit.messageHandlers.sf.postMessage(JSON.stringify({cmd: 'order', args: {channel: {__sfChannel: 7}}}))
        .then(() => order.push('answer'));
      'sent')");
    const std::size_t expected = static_cast<std::size_t>(others) + (c.sends_first ? 2 : 1);
    ASSERT_TRUE(pump_until([&] { return run_script(view, "order.length") == std::to_string(expected); })) << c.what;
    commands = nullptr;
    EXPECT_EQ(run_script(view, "order.filter((o) => o !== 'other').join(',')"), c.want) << c.what;
    // The page takes a promise's answer at its next turn, which another message may begin: "before"
    // is not "before every one".
    const int before = std::stoi(
        run_script(view, "order.slice(0, order.indexOf('answer')).filter((o) => o === 'other').length"));
    EXPECT_LT(before, others) << c.what << ": the answer waited for all the others' messages";
  }
  gtk_widget_destroy(toplevel_titled("answers"));
  EXPECT_TRUE(pump_until([] { return !shell::window_exists("answers"); }));
}

// The web engine's processes below this test's process (the engine may start them through a sandbox
// launcher, so the whole tree is walked), each with whether it has told the engine its process id.
// The engine gives a new process the socket to send its id over as its fourth argument, and the
// process closes it once sent (the number may then name another file); a process killed before that
// ends this whole program in the engine's launcher, which no window can prevent.
std::map<pid_t, bool> web_processes() {
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    const pid_t pid = std::stoi(name);
    names[pid] = stat.substr(open + 1, close - open - 1);
    children[static_cast<pid_t>(std::stoi(stat.substr(stat.find(' ', close + 2) + 1)))].push_back(pid);
  }
  const auto told = [](pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    if (args.size() < 4 || args[3].empty() || args[3].find_first_not_of("0123456789") != std::string::npos) return true;
    std::error_code ec;
    const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + args[3], ec);
    return ec || !target.string().starts_with("socket:");
  };
  std::map<pid_t, bool> found;
  std::vector<pid_t> todo{::getpid()};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    for (const pid_t child : children[pid]) {
      if (names[child] == "WebKitWebProces") found[child] = told(child);
      todo.push_back(child);
    }
  }
  return found;
}

// A window whose engine process keeps ending loads its page again a few times, each after a wait,
// then stops and says so in a native message whose button has the keyboard's focus; the button
// loads the page again and starts the count afresh.
TEST(Window, AnEngineProcessThatKeepsEndingStopsTheWindowUntilTheUserTriesAgain) {
  const test::TempHome home;
  const shell::ShellConfig& shell_config = started();
  // The main window's process is not this test's to end.
  auto* main_view = view_of(toplevel_titled(shell_config.main_window.title));
  ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(main_view); }));
  std::set<pid_t> not_ours;
  for (const auto& [pid, told] : web_processes()) not_ours.insert(pid);
  auto* view = page_window("ending");
  ASSERT_NE(view, nullptr);
  GtkWidget* window = toplevel_titled("ending");
  Loads loads(view);

  // Once the page shows (again), kills the processes the window started.
  int loads_at_end = 0;
  const auto end_its_process = [&] {
    std::vector<pid_t> ours;
    const bool shown = pump_until([&] {
      ours.clear();
      for (const auto& [pid, told] : web_processes())
        if (told && !not_ours.contains(pid)) ours.push_back(pid);
      return loads.finished > loads_at_end && !ours.empty();
    });
    if (!shown) return false;
    loads_at_end = loads.finished;
    for (const pid_t pid : ours) {
      not_ours.insert(pid);
      ::kill(pid, SIGKILL);
    }
    return true;
  };
  const auto retry_shown = [&] {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    return focus != nullptr && GTK_IS_BUTTON(focus) && gtk_widget_is_visible(focus) &&
           g_strcmp0(gtk_button_get_label(GTK_BUTTON(focus)), "_Try again") == 0;
  };

  for (int end = 1; end <= shell_config.reload.stop_at; ++end)
    ASSERT_TRUE(end_its_process()) << "the page shown before end " << end;
  ASSERT_TRUE(pump_until(retry_shown)) << "the window stopped, its button focused";
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(view)));
  EXPECT_EQ(loads.finished, loads_at_end);

  // The keyboard's Enter on the focused button.
  gtk_window_activate_focus(GTK_WINDOW(window));
  ASSERT_TRUE(end_its_process()) << "the page shown again after trying again";
  // A first end again: the page loads once more.
  EXPECT_TRUE(pump_until([&] { return loads.finished > loads_at_end; }));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(view)));
  EXPECT_FALSE(retry_shown());

  gtk_widget_destroy(window);
  EXPECT_TRUE(pump_until([] { return !shell::window_exists("ending"); }));
}

}  // namespace
}  // namespace sf::desktop
