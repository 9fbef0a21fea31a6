#pragma once
// The page's ten commands: `invoke_handler` looks one up by name in the command table, and the
// command reads its arguments and answers, inline on the main thread or from a task on the runtime.
#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <functional>
#include <string>

#include "shell/bridge.hpp"
#include "shell/shell.hpp"
#include "util/result.hpp"

namespace sf::app {
struct App;
}

namespace sf::desktop {

// The shell's windows, as the commands use them; called on the main thread only.
struct Windows {
  std::function<std::size_t()> count;
  std::function<bool(const std::string&)> exists;
  std::function<Result<Unit, std::string>(const shell::WindowConfig&)> create;
};

struct CommandContext {
  app::App& app;
  boost::asio::any_io_executor executor;  // the runtime's, for the task commands
  Windows windows;
  boost::asio::any_io_executor blocking;  // the runtime's pool for blocking work
};

// False when the name is none of the ten.
bool invoke_handler(CommandContext& ctx, shell::Invocation& inv);

// The page has gone (reloaded, closed, or its web process died): every request it started ends
// at once, those still waiting for their answer's head included, as `api_abort` would end them.
void page_gone(CommandContext& ctx, const shell::PageLink& page);

// "preview-" and the number of open windows; when that label is taken, the next free number.
std::string preview_label(std::size_t open_windows, const std::function<bool(const std::string&)>& in_use);

}  // namespace sf::desktop
