// agents_list, agent_connect and agent_disconnect.
#include "desktop/commands/table.hpp"

namespace sf::desktop {
namespace {

constexpr std::string_view not_built = "connecting agent tools is not part of this build yet";

void agents_list(CommandContext&, shell::Invocation& inv) { inv.responder.reject(std::string(not_built)); }

void agent_connect(CommandContext&, shell::Invocation& inv) {
  if (shell::arg_string(inv, "id")) inv.responder.reject(std::string(not_built));
}

constexpr CommandEntry commands[] = {
    {"agents_list", agents_list},
    {"agent_connect", agent_connect},
    {"agent_disconnect", agent_connect},
};

}  // namespace

std::span<const CommandEntry> agent_commands() { return commands; }

}  // namespace sf::desktop
