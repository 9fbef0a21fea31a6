#pragma once
// What the command groups share: the table's entry, and the one way a task's result becomes
// the invocation's answer.
#include <boost/asio/awaitable.hpp>
#include <span>
#include <string>
#include <string_view>

#include "desktop/commands.hpp"

namespace sf::desktop {

// Reads the command's arguments and answers through the invocation's responder, at once or
// later from a task; an argument that cannot be read has already rejected the invocation.
using CommandFn = void (*)(CommandContext& ctx, shell::Invocation& inv);

struct CommandEntry {
  std::string_view name;
  CommandFn run;
};

// One group per file.
std::span<const CommandEntry> host_commands();
std::span<const CommandEntry> proxy_commands();
std::span<const CommandEntry> agent_commands();
std::span<const CommandEntry> preview_commands();

// Runs `task` on the runtime; a failure that escapes it as an exception still answers the page.
void spawn(CommandContext& ctx, const shell::Responder& r, boost::asio::awaitable<void> task);

// Runs `answer` on the runtime and resolves with its JSON text or rejects with its message.
void respond(CommandContext& ctx, const shell::Responder& r,
             boost::asio::awaitable<Result<std::string, std::string>> answer);

}  // namespace sf::desktop
