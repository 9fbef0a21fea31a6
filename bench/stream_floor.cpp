// What the web engine alone holds while a page takes streamed messages: a blank WebKitGTK 4.1 window
// (as blank_window) whose page takes messages of the shape the proxy sends, a chunk of 64 KiB as
// base64 in JSON, on SF_BENCH_FAST_STREAMS (48) streams, one piece per stream every 20 ms with at
// most 2 MiB of each stream unanswered, as proxy_load_bench's fast streams come, for
// SF_BENCH_SECONDS (60), then none for as long. Each message goes by one of two routes: `script`,
// a function whose text holds the message (what the program did), or `argument`, one fixed
// function with the message as its argument (what it does now). It prints the PSS of the web
// process and of this program every 10 s, while the messages come and after they end, and the
// MiB/s the page took. It prints; it never fails on a number.
// Run: build/bench/bench/stream_floor script|argument (under a display, e.g. xvfb-run -a).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "renderer.hpp"

namespace {

constexpr std::size_t piece = 64 * 1024;
constexpr std::size_t max_unanswered = std::size_t{2} << 20;
constexpr guint gap_ms = 20;

int env_number(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

std::string base64(std::string_view bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    for (int s : {18, 12, 6, 0}) out += digits[(n >> s) & 63];
  }
  return out;  // the piece's size is a multiple of 3 here
}

// PSS in KiB of one process (0 once it has gone).
long pss_kib(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (file >> key) {
    if (key == "Pss:") {
      file >> value;
      return value;
    }
    file.ignore(4096, '\n');
  }
  return 0;
}

// The web processes below this one (the engine may start them under a sandbox's launcher).
long web_process_pss_kib(int root) {
  long total = 0;
  std::vector<int> parents{root};
  while (!parents.empty()) {
    const int parent = parents.back();
    parents.pop_back();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(text.substr(close + 2));
      std::string state;
      int ppid = 0;
      fields >> state >> ppid;
      if (ppid != parent) continue;
      const int pid = std::stoi(name);
      parents.push_back(pid);
      const std::string comm = text.substr(text.find('(') + 1, close - text.find('(') - 1);
      if (comm.starts_with("WebKitWebProces")) total += pss_kib(pid);
    }
  }
  return total;
}

void print_load(const char* when) {
  std::ifstream file("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  file >> one >> five >> fifteen;
  std::printf("load average %s (1, 5, 15 min): %.2f %.2f %.2f\n", when, one, five, fifteen);
}

struct Stream {
  std::size_t unanswered = 0;
};

struct Bench {
  WebKitWebView* view = nullptr;
  bool by_argument = false;
  int seconds = 60;
  std::vector<Stream> streams;
  std::string data;  // base64 of twice a piece: each message takes a different window of it
  std::size_t sent = 0;
  bool sending = true;
  std::chrono::steady_clock::time_point start;
};

struct Call {
  Bench* bench;
  std::size_t stream;
  std::size_t size;
};

void on_answered(GObject* view, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  if (error != nullptr) {
    std::fprintf(stderr, "stream_floor: %s\n", error->message);
    g_error_free(error);
  }
  call->bench->streams[call->stream].unanswered -= call->size;
  delete call;
}

void send(Bench& b, std::size_t stream) {
  const std::size_t chars = piece / 3 * 4;
  const std::size_t offset = (b.sent * 4 * 7) % (b.data.size() - chars);
  std::string json = R"({"kind":"chunk","data":")" + b.data.substr(offset, chars) + "\"}";
  const std::size_t size = json.size();
  b.streams[stream].unanswered += size;
  ++b.sent;
  auto* call = new Call{&b, stream, size};
  if (b.by_argument) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "id", g_variant_new_double(900000.0 + static_cast<double>(stream)));
    g_variant_builder_add(&args, "{sv}", "message", g_variant_new_string(json.c_str()));
    GVariant* sunk = g_variant_ref_sink(g_variant_builder_end(&args));
    static constexpr std::string_view body = "return __sfDeliver(id, JSON.parse(message))";
    webkit_web_view_call_async_javascript_function(b.view, body.data(), static_cast<gssize>(body.size()), sunk,
                                                   nullptr, nullptr, nullptr, on_answered, call);
    g_variant_unref(sunk);
  } else {
    const std::string body = "return __sfDeliver(" + std::to_string(900000 + stream) + "," + json + ")";
    webkit_web_view_call_async_javascript_function(b.view, body.data(), static_cast<gssize>(body.size()), nullptr,
                                                   nullptr, nullptr, nullptr, on_answered, call);
  }
}

gboolean tick(gpointer data) {
  auto& b = *static_cast<Bench*>(data);
  if (!b.sending) return G_SOURCE_REMOVE;
  for (std::size_t s = 0; s < b.streams.size(); ++s)
    if (b.streams[s].unanswered < max_unanswered) send(b, s);
  return G_SOURCE_CONTINUE;
}

void on_taken_bytes(GObject* view, GAsyncResult* result, gpointer data) {
  auto& b = *static_cast<Bench*>(data);
  double bytes = 0;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    bytes = jsc_value_to_double(value);
    g_object_unref(value);
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - b.start).count();
  std::printf("the page took %.0f MiB/s\n", bytes / 1048576.0 / elapsed);
  std::fflush(stdout);
}

gboolean sample(gpointer data) {
  auto& b = *static_cast<Bench*>(data);
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - b.start).count();
  std::printf("%4llds %s: web process PSS %5ld MiB, this program %4ld MiB\n", static_cast<long long>(s),
              b.sending ? "streaming" : "ended    ", web_process_pss_kib(getpid()) / 1024, pss_kib(getpid()) / 1024);
  std::fflush(stdout);
  if (b.sending && s >= b.seconds) {
    b.sending = false;
    static constexpr std::string_view taken = "__taken";
    webkit_web_view_evaluate_javascript(b.view, taken.data(), static_cast<gssize>(taken.size()), nullptr, nullptr,
                                        nullptr, on_taken_bytes, &b);
  }
  if (s >= 2 * b.seconds) {
    print_load("at the end");
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto& b = *static_cast<Bench*>(data);
  b.start = std::chrono::steady_clock::now();
  sample(&b);
  g_timeout_add(gap_ms, tick, &b);
  g_timeout_add_seconds(10, sample, &b);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view route = argc > 1 ? argv[1] : "";
  if (route != "script" && route != "argument") {
    std::fprintf(stderr, "usage: stream_floor script|argument\n");
    return 2;
  }
  auto software = sf::shell::software_rendering_only();
  gtk_init(&argc, &argv);
  Bench b;
  b.by_argument = route == "argument";
  b.seconds = env_number("SF_BENCH_SECONDS", 60);
  b.streams.resize(static_cast<std::size_t>(env_number("SF_BENCH_FAST_STREAMS", 48)));
  std::string bytes(2 * piece, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  b.data = base64(bytes);

  WebKitSettings* settings = webkit_settings_new();
  if (software.get())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  b.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 880);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(b.view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(b.view, "load-changed", G_CALLBACK(on_load_changed), &b);
  gtk_widget_show_all(window);
  std::printf("stream_floor: %zu streams, messages by %s\n", b.streams.size(),
              b.by_argument ? "argument of one fixed function" : "a script each");
  print_load("at the start");
  // The page counts what it takes, as proxy_load_bench's page does.
  webkit_web_view_load_html(b.view,
                            "<!doctype html><meta charset=\"utf-8\"><title>blank</title><p>blank</p><script>"
                            "globalThis.__taken = 0;"
                            "globalThis.__sfDeliver = (id, m) => { __taken += (m.data.length * 3) / 4; };"
                            "</script>",
                            nullptr);
  gtk_main();
  return 0;
}
