#pragma once
// The desktop shell: windows with one web view each, the app scheme that serves the embedded
// page, the command bridge of the main window, and the event loop. Every function here runs on
// the main thread, except `post_main`.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/csp.hpp"
#include "shell/icon.hpp"
#include "shell/opener.hpp"
#include "shell/reload.hpp"
#include "util/result.hpp"

namespace sf::shell {

// The scheme the page is served from: "sallowfen://localhost/index.html".
inline constexpr std::string_view app_scheme = "sallowfen";
inline std::string app_url(std::string_view path) {
  return std::string(app_scheme) + "://localhost" + std::string(path);
}

// Whether the address lies on the page's own origin, sallowfen://localhost (in the engine's
// normalised form). Other hosts of the scheme are not the page.
bool is_app_origin(std::string_view url);

struct Rgba {
  std::uint8_t r = 255, g = 255, b = 255, a = 255;
};

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  std::optional<Rgba> background;
  // An address on the app's origin gets the command bridge and stays on that origin; any other is
  // loaded as an external address with no bridge.
  std::string url;
};

struct ShellConfig {
  std::string identifier;
  std::string product_name;
  std::string version;
  WindowConfig main_window;
  ContentSecurityPolicy csp;
  AssetTable assets;
  std::vector<UrlPattern> opener_allow;
  // The default icon of every window, at several sizes.
  std::vector<IconImage> icons;
  // How a window loads its page again after the web engine's process that showed it has ended.
  ReloadPolicy reload;
};

// Answers a command of the page; false when the name is none of its own, and the bridge rejects
// the invocation with "Command {0} not found".
using InvokeHandler = std::function<bool(Invocation&)>;

// A window's document that invoked a command has gone: it reloaded or loaded another, its window
// closed, or the engine's process that ran it ended. Called on the main thread once its channels
// fail; a document that never invoked a command started nothing, and its going is not reported.
using PageGoneHandler = std::function<void(const PageLink& page)>;

enum class RunEvent { exit };
using RunEventHandler = std::function<void(RunEvent)>;

// Opens the display and builds the shell; the error says what failed.
Result<Unit, std::string> init(const ShellConfig& config, InvokeHandler handler, PageGoneHandler page_gone = nullptr);

// Runs the event loop until the last window has closed, then calls `on_event` with the exit
// event and ends the process with status 0.
[[noreturn]] void run(RunEventHandler on_event);

// Any thread: runs `task` on the main thread after every task posted before it.
void post_main(std::function<void()> task);

Result<Unit, std::string> create_window(const WindowConfig& config);
std::size_t window_count();
bool window_exists(const std::string& label);

}  // namespace sf::shell
