// The shell over GTK 3 and WebKitGTK 4.1. Every GTK and WebKit call happens on the main thread;
// other threads reach it only through post_main.
#include "shell/shell.hpp"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <chrono>
#include <deque>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
#include <webkit2/webkit2.h>

#include "renderer.hpp"
#include "unseen.hpp"
#include "shell/locale.hpp"
#include "shell/title.hpp"

namespace sf::shell {
namespace {

// Messages whose delivery the page has not answered yet. Each `taken` runs once: on the page's
// answer, or when the document goes (its answers may never come then).
struct Unanswered {
  std::map<std::uint64_t, Taken> taken;
  std::uint64_t next = 0;

  void answered(std::uint64_t key) {
    auto it = taken.find(key);
    if (it == taken.end()) return;
    Taken t = std::move(it->second);
    taken.erase(it);
    t();
  }
  void all_answered() {
    auto left = std::exchange(taken, {});
    for (auto& [key, t] : left) t();
  }
};

struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool bridge = false;
  std::shared_ptr<PageLink> page;
  std::shared_ptr<Unanswered> unanswered;
  // Whether the current document has invoked a command.
  bool invoked = false;
  // Shown in place of the view once the window no longer loads its page again on its own.
  GtkWidget* stopped = nullptr;
  GtkWidget* retry = nullptr;
  ProcessEnds ends;
  guint reload_timer = 0;
};

struct Shell {
  ShellConfig config;
  std::string csp;
  InvokeHandler handler;
  PageGoneHandler page_gone;
  WebKitWebContext* context = nullptr;
  bool automation = false;
  // With GL rendered in software, the engine's accelerated compositing costs memory and start-up
  // and draws nothing faster, so the views paint without it.
  bool compositing = true;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
};

Shell* shell = nullptr;  // main thread only; lives until the process ends

// One queue for everything other threads hand to the main thread, so that answers and channel
// messages keep the order in which they were posted.
struct MainQueue {
  std::mutex m;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;
};

MainQueue& main_queue() {
  static auto* q = new MainQueue;
  return *q;
}

gboolean drain_main_queue(gpointer) {
  auto& q = main_queue();
  // A bounded batch per turn keeps input and painting going under a flood of messages.
  for (int i = 0; i < 64; ++i) {
    std::function<void()> task;
    {
      std::lock_guard lk(q.m);
      if (q.tasks.empty()) {
        q.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(q.tasks.front());
      q.tasks.pop_front();
    }
    task();
  }
  return G_SOURCE_CONTINUE;
}

// ---- the app scheme ----

// The page's files are the main window's alone: a preview's content is the service's, and may be
// anything a sandbox serves.
bool serves_the_page(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_origin(uri)) return false;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  for (const auto& [label, w] : shell->windows)
    if (w->view == view) return w->bridge;
  return false;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const bool allowed = serves_the_page(request);
  const Asset* asset = allowed ? find_asset(shell->config.assets, path != nullptr ? path : "/") : nullptr;
  const bool get = method == nullptr || std::string_view(method) == "GET" || std::string_view(method) == "HEAD";

  std::string_view body = asset != nullptr && get ? asset->bytes : std::string_view{};
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!allowed) {
    webkit_uri_scheme_response_set_status(response, 403, "Forbidden");
  } else if (asset == nullptr) {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  } else if (!get) {
    webkit_uri_scheme_response_set_status(response, 405, "Method Not Allowed");
  } else {
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type(asset->path)).c_str());
    if (is_html(asset->path)) soup_message_headers_append(headers, "Content-Security-Policy", shell->csp.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- the command bridge ----

// The envelope goes to the page as JSON text: the engine carries a reply object across
// processes without the order of its keys, and answers such as host_info's have a fixed order.
std::function<void(const Answer&)> reply_sender(WebKitScriptMessageReply* reply, JSCValue* message) {
  std::shared_ptr<WebKitScriptMessageReply> r(webkit_script_message_reply_ref(reply),
                                              webkit_script_message_reply_unref);
  std::shared_ptr<JSCContext> context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), g_object_unref);
  return [r, context](const Answer& answer) {
    const std::string text = envelope(answer);
    JSCValue* value = jsc_value_new_string(context.get(), text.c_str());  // JSON escapes every NUL
    webkit_script_message_reply_return_value(r.get(), value);
    g_object_unref(value);
  };
}

void open_url_command(const Invocation& inv) {
  auto url = arg_string(inv, "url");
  if (!url) return;
  if (!url_allowed(*url, shell->config.opener_allow)) {
    inv.responder.reject("opening " + *url + " is not allowed");
    return;
  }
  if (auto started = start_opener(*url); !started) {
    inv.responder.reject("opening " + *url + ": " + started.error());
    return;
  }
  inv.responder.resolve("null");
}

// Reads the page's message and runs its command, which answers through `responder` and hands the
// main thread its channel messages through `post`.
void handle_message(Window& w, JSCValue* message, const Responder& responder, const MainPoster& post) {
  const char* uri = webkit_web_view_get_uri(w.view);
  if (uri == nullptr || !is_app_origin(uri)) {
    responder.reject("this page may not use the command bridge");
    return;
  }
  std::optional<Message> parsed;
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    parsed = parse_message(text);
    g_free(text);
  }
  if (!parsed) {
    responder.reject("the command bridge got a malformed message");
    return;
  }
  w.invoked = true;
  Invocation inv{std::move(parsed->command), std::move(parsed->args), responder, w.page, post,
                 std::move(parsed->too_deep)};
  // Nothing may unwind through the engine's frames.
  try {
    if (inv.command == "open_url") {
      open_url_command(inv);
    } else if (!shell->handler(inv)) {
      responder.reject(command_not_found(inv.command));
    }
  } catch (const std::exception& e) {
    responder.reject(e.what());
  }
}

// What a command's handler hands the main thread while it runs (an inline command's answer, such
// as host_info's, or a channel's message) goes to the page as soon as the handler returns, in the
// order given, not behind what other threads have queued for the main thread meanwhile (a stream's
// messages), with which it has no order.
struct HandlerTurn {
  const std::thread::id main = std::this_thread::get_id();
  bool handling = true;
  std::vector<std::function<void()>> held;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto turn = std::make_shared<HandlerTurn>();
  // Other threads, and the handler's own work later, go through the queue.
  const MainPoster post = [turn](std::function<void()> task) {
    if (std::this_thread::get_id() == turn->main && turn->handling)
      turn->held.push_back(std::move(task));
    else
      post_main(std::move(task));
  };
  {
    // An invocation that nothing kept and nothing answered is answered as this goes.
    const Responder responder(post, reply_sender(reply, message));
    handle_message(*static_cast<Window*>(data), message, responder, post);
  }
  turn->handling = false;
  for (auto& task : turn->held) task();
  return TRUE;
}

// ---- windows ----

// A message that asks to be taken is delivered as an asynchronous call: the page answers it once
// its reader has room (a promise from the channel's handler), not merely once the script ran.
struct Delivery {
  std::shared_ptr<Unanswered> unanswered;
  std::uint64_t key;
};

void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(value);
  delivery->unanswered->answered(delivery->key);
}

// A message goes to the page as the argument of one of two fixed functions, never inside a script
// of its own. A script per message is a new source that the web process parses and keeps with the
// code made from it until its collector runs, and the size of that text brings no collection on:
// under a page's streams the web process grew by the GiB. An argument arrives as one of the page's
// own strings, which the collector takes back as it takes back any other.
constexpr std::string_view deliver_message = "__sfDeliver(id, JSON.parse(message))";
constexpr std::string_view deliver_taken_message = "return __sfDeliver(id, JSON.parse(message))";
constexpr std::string_view reach_script = "return null";

// The arguments {id, message}; `json` is handed over as it is, without a copy.
GVariant* delivery_arguments(std::uint64_t id, std::string json) {
  auto* text = new std::string(std::move(json));
  // Marked trusted, so the engine does not check again that the text is UTF-8: a channel's
  // messages are the program's own JSON, whose writer already replaced what came from outside and
  // was not UTF-8, and a body's pieces, the bulk of them, are base64. Checking every piece again
  // took some 6 % of the main thread's time under streams.
  assert(g_utf8_validate_len(text->data(), static_cast<gssize>(text->size()), nullptr));
  GVariant* message = g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, text->c_str(), text->size() + 1, TRUE,
      [](gpointer data) { delete static_cast<std::string*>(data); }, text);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "id", g_variant_new_double(static_cast<double>(id)));
  g_variant_builder_add(&args, "{sv}", "message", message);
  return g_variant_builder_end(&args);
}

std::shared_ptr<PageLink> new_page(WebKitWebView* view, std::shared_ptr<Unanswered> unanswered) {
  auto page = std::make_shared<PageLink>();
  page->deliver = [view, unanswered](std::uint64_t id, std::string json, Taken taken) {
    // Held here whether or not the engine takes the floating reference.
    GVariant* args = g_variant_ref_sink(delivery_arguments(id, std::move(json)));
    if (!taken) {
      webkit_web_view_call_async_javascript_function(view, deliver_message.data(),
                                                     static_cast<gssize>(deliver_message.size()), args, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr);
    } else {
      const std::uint64_t key = unanswered->next++;
      unanswered->taken.emplace(key, std::move(taken));
      webkit_web_view_call_async_javascript_function(view, deliver_taken_message.data(),
                                                     static_cast<gssize>(deliver_taken_message.size()), args, nullptr,
                                                     nullptr, nullptr, on_delivered, new Delivery{unanswered, key});
    }
    g_variant_unref(args);
  };
  // The engine runs the page's calls in the order they were made: an empty one answers once the
  // page has run every delivery made before it.
  page->reach = [view, unanswered](Taken reached) {
    const std::uint64_t key = unanswered->next++;
    unanswered->taken.emplace(key, std::move(reached));
    webkit_web_view_call_async_javascript_function(view, reach_script.data(), static_cast<gssize>(reach_script.size()),
                                                   nullptr, nullptr, nullptr, nullptr, on_delivered,
                                                   new Delivery{unanswered, key});
  };
  return page;
}

// The document of `w` is gone: its channels fail from now on, what it never answered counts as
// taken, so that no sender waits for it, and the work it started ends.
void page_gone(Window& w) {
  if (!w.page->alive.exchange(false)) return;
  w.unanswered->all_answered();
  // Only a document that invoked a command can have started work; the first document's going, at
  // the first load, need not wait for what the handler works with.
  if (std::exchange(w.invoked, false) && shell->page_gone) shell->page_gone(*w.page);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document: channels of the one before it are gone.
  page_gone(*w);
  w->unanswered = std::make_shared<Unanswered>();
  w->page = new_page(view, w->unanswered);
}

gboolean reload_now(gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->reload_timer = 0;
  webkit_web_view_reload(w->view);
  return G_SOURCE_REMOVE;
}

void show_stopped(Window& w, bool stopped) {
  gtk_widget_set_visible(GTK_WIDGET(w.view), !stopped);
  gtk_widget_set_visible(w.stopped, stopped);
}

// The engine's process that ran the document has ended (it crashed, ran out of memory, or was
// killed): the document went with it, and the window shows its page again instead of staying
// blank, after a wait that grows while the process keeps ending. A process that ends again and
// again stops the window, which then says so and waits for the user: starting it for ever would
// only burn the machine, and each start is a chance for the engine's launcher to abort the whole
// program (a process that dies before it has told the launcher its id does that).
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  page_gone(w);
  if (w.reload_timer != 0) g_source_remove(std::exchange(w.reload_timer, 0));
  const auto wait = reload_after_end(w.ends, shell->config.reload, std::chrono::steady_clock::now());
  if (!wait) {
    show_stopped(w, true);
    gtk_widget_grab_focus(w.retry);
    return;
  }
  w.reload_timer = g_timeout_add(static_cast<guint>(wait->count()), reload_now, &w);
}

void on_retry(GtkButton*, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  w.ends = {};
  show_stopped(w, false);
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
  webkit_web_view_reload(w.view);
}

// A native message rather than a page: the page is what keeps failing. Painted in the theme's own
// colours, whatever the window's background.
GtkWidget* stopped_panel(Window& w) {
  GtkWidget* panel = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_hexpand(panel, TRUE);
  gtk_widget_set_vexpand(panel, TRUE);
  gtk_widget_set_valign(panel, GTK_ALIGN_FILL);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "box { background-color: @theme_bg_color; color: @theme_fg_color; }", -1,
                                  nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(panel), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  GtkWidget* message = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(message, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(message, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(message, TRUE);
  GtkWidget* heading = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(heading), "<b>This page keeps stopping.</b>");
  const std::string text = "The web engine that shows it quit again and again, so " + shell->config.product_name +
                           " no longer starts it on its own.";
  GtkWidget* detail = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(detail), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(detail), 60);
  gtk_label_set_justify(GTK_LABEL(detail), GTK_JUSTIFY_CENTER);
  w.retry = gtk_button_new_with_mnemonic("_Try again");
  gtk_widget_set_halign(w.retry, GTK_ALIGN_CENTER);
  g_signal_connect(w.retry, "clicked", G_CALLBACK(on_retry), &w);
  for (GtkWidget* child : {heading, detail, w.retry}) gtk_container_add(GTK_CONTAINER(message), child);
  gtk_container_add(GTK_CONTAINER(panel), message);
  gtk_widget_show_all(message);
  // Hidden until the window stops; showing the whole window leaves it so.
  gtk_widget_set_no_show_all(panel, TRUE);
  return panel;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && w->bridge) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view u = uri != nullptr ? uri : "";
    if (!is_app_origin(u) && u != "about:blank") {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_view_close(WebKitWebView*, gpointer data) { gtk_widget_destroy(static_cast<Window*>(data)->window); }

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  page_gone(*w);
  // The view outlives this signal for a moment; nothing of it may reach the freed window.
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w);
  if (w->reload_timer != 0) g_source_remove(std::exchange(w->reload_timer, 0));
  auto it = shell->windows.find(w->label);
  if (it != shell->windows.end()) shell->windows.erase(it);
  if (shell->windows.empty()) gtk_main_quit();
}

#ifdef SF_WEBDRIVER
// Test builds: WebKitWebDriver drives the main window when it started this process.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
  auto it = shell->windows.find("main");
  return it == shell->windows.end() ? nullptr : it->second->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->config.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}

bool automation_requested() { return std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr; }

// Without compositing, WebKitWebDriver's script calls wait for a paint that a page at rest never
// makes, and hang until the pointer moves; the end-to-end tests keep the engine's default through
// this setting, while the benchmarks measure the window as people get it.
bool driver_keeps_compositing() { return std::getenv("SF_WEBDRIVER_KEEP_COMPOSITING") != nullptr; }
#else
bool automation_requested() { return false; }
bool driver_keeps_compositing() { return false; }
#endif

// The window shows the colour from its first frame, before the web view has painted anything;
// otherwise the theme's light grey flashes up. Written without a decimal point, which the locale
// could turn into a comma.
void paint_background(GtkWidget* window, Rgba color) {
  const unsigned alpha_thousandths = (color.a * 1000u + 127u) / 255u;
  char rule[96];
  std::snprintf(rule, sizeof rule, "window { background-color: rgba(%u, %u, %u, %u.%03u); }", unsigned{color.r},
                unsigned{color.g}, unsigned{color.b}, alpha_thousandths / 1000u, alpha_thousandths % 1000u);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, rule, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// Every window's icon, drawn from the images compiled in.
void set_default_icon(const std::vector<IconImage>& icons) {
  GList* list = nullptr;
  for (const IconImage& icon : icons) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    list = g_list_append(list, gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.size, icon.size,
                                                         icon.size * 4));
    g_bytes_unref(bytes);
  }
  gtk_window_set_default_icon_list(list);
  g_list_free_full(list, g_object_unref);
}

// The page's fetch over the bridge answers with a byte stream, which this engine builds only
// when its feature is switched on; the page falls back to a plain stream of bytes without it.
void enable_byte_streams(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "ReadableByteStreamAPI")
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(features);
}

}  // namespace

void post_main(std::function<void()> task) {
  auto& q = main_queue();
  std::lock_guard lk(q.m);
  q.tasks.push_back(std::move(task));
  if (!q.scheduled) {
    q.scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_main_queue, nullptr, nullptr);
  }
}

Result<Unit, std::string> create_window(const WindowConfig& config) {
  if (shell->windows.contains(config.label)) return Err("a window labelled " + config.label + " already exists");

  auto w = std::make_unique<Window>();
  w->label = config.label;
  w->bridge = is_app_origin(config.url);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (w->bridge) {
    g_signal_connect(content, "script-message-with-reply-received::sf", G_CALLBACK(on_script_message), w.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "sf", nullptr);
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (w->bridge) enable_byte_streams(settings);
  if (!shell->compositing)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // Floating references: the view takes the content manager and settings over.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell->context, "user-content-manager",
                                         content, "settings", settings, "is-controlled-by-automation",
                                         shell->automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  w->unanswered = std::make_shared<Unanswered>();
  w->page = new_page(w->view, w->unanswered);

  if (config.background) {
    const GdkRGBA color{config.background->r / 255.0, config.background->g / 255.0, config.background->b / 255.0,
                        config.background->a / 255.0};
    webkit_web_view_set_background_color(w->view, &color);
  }

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (config.background) paint_background(w->window, *config.background);
  gtk_window_set_title(GTK_WINDOW(w->window), std::string(window_title(config.title)).c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window), config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  GtkWidget* shown = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(shown), GTK_WIDGET(w->view), TRUE, TRUE, 0);
  w->stopped = stopped_panel(*w);
  gtk_box_pack_start(GTK_BOX(shown), w->stopped, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w->window), shown);
  rest_when_unseen(GTK_WINDOW(w->window), GTK_WIDGET(w->view));

  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), w.get());
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w.get());
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_window_destroy), w.get());

  WebKitWebView* view = w->view;
  GtkWidget* window = w->window;
  shell->windows.emplace(config.label, std::move(w));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, config.url.c_str());
  return Unit{};
}

std::size_t window_count() { return shell->windows.size(); }

bool window_exists(const std::string& label) { return shell->windows.contains(label); }

Result<Unit, std::string> init(const ShellConfig& config, InvokeHandler handler, PageGoneHandler page_gone) {
  const bool keep_default = driver_keeps_compositing();
  std::future<bool> software;
  if (!keep_default) software = software_rendering_only();
  if (!gtk_init_check(nullptr, nullptr)) return Err(std::string("cannot open the display"));
  g_set_prgname(config.identifier.c_str());
  g_set_application_name(config.product_name.c_str());
  set_default_icon(config.icons);

  const bool compositing = keep_default || !software.get();
  shell = new Shell{config,  csp_header(config.csp), std::move(handler), std::move(page_gone), nullptr,
                    automation_requested(), compositing, {}};
  // Shown with G_MESSAGES_DEBUG=Sallowfen (or all).
  g_log("Sallowfen", G_LOG_LEVEL_DEBUG, "%s",
        keep_default  ? "rendering: the web engine composites as it chooses, as the test driver asks"
        : compositing ? "rendering: a GPU is present, the web engine composites as it chooses"
                      : "rendering: GL is software only or absent, accelerated compositing is off");

  // The page keeps nothing between runs, and its only network traffic (previews and terminal
  // sockets) goes to loopback, which must never go through a proxy.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  shell->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(shell->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // With LANG=C.UTF-8 the engine would report the language "C", which is no BCP-47 tag.
  const std::string language = bcp47_from_locale(locale_from_environment());
  const gchar* languages[] = {language.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(shell->context, languages);

  const std::string scheme(app_scheme);
  webkit_web_context_register_uri_scheme(shell->context, scheme.c_str(), serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

#ifdef SF_WEBDRIVER
  if (shell->automation) {
    webkit_web_context_set_automation_allowed(shell->context, TRUE);
    g_signal_connect(shell->context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
#endif

  return create_window(config.main_window);
}

void run(RunEventHandler on_event) {
  // Asked to stop from outside (a terminal's Ctrl-C, a session ending): leave the loop as if the
  // last window had closed, so that the exit still stops what the program started.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  gtk_main();
  on_event(RunEvent::exit);
  std::fflush(nullptr);
  // Tasks may still run on other threads; the process ends without tearing anything down under them.
  ::_exit(0);
}

}  // namespace sf::shell
