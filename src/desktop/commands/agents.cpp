// agents_list, agent_connect and agent_disconnect.
#include "agents/agents.hpp"
#include "app/app.hpp"
#include "desktop/commands/table.hpp"
#include "shell/opener.hpp"

namespace sf::desktop {
namespace {

// A thin coroutine so that `respond` gets an awaitable of the answer type; the listing itself runs
// on the blocking pool passed in.
boost::asio::awaitable<Result<std::string, std::string>> agents_list_answer(boost::asio::any_io_executor blocking) {
  co_return co_await agents::agents_list(std::move(blocking));
}

// A call that waited for its turn is of no use once the page that asked for it has gone (reloaded,
// closed, or its web process ended): it is dropped rather than run then.
agents::Turn turn_of(const shell::Invocation& inv) {
  // The lambda holds its own copy of the page link, so `alive` is read when the turn comes, not
  // when the command was invoked.
  return {agents::turn_wait, [page = inv.page] { return page->alive.load(); }};
}

boost::asio::awaitable<Result<std::string, std::string>> agent_connect_answer(host::Host host, std::string id,
                                                                            boost::asio::any_io_executor blocking,
                                                                            agents::Turn turn) {
  // An unknown id rejects with "unknown agent" before any blocking work is done or any turn is
  // waited for.
  const auto agent = agents::parse_agent(id);
  if (!agent) co_return Err{std::string("unknown agent")};
  auto outcome = co_await agents::connect_agent(*agent, agents::spec_for(host), std::move(blocking), std::move(turn));
  if (!outcome) co_return Err{agents::display(outcome.error())};
  // When the outcome names something to open, it is opened before answering; a failure to open
  // rejects the whole call even though the connection itself went through.
  if (outcome->open) {
    auto opened = co_await shell::open_with_system(*outcome->open);
    if (!opened) co_return Err{std::move(opened).error()};
  }
  co_return agents::outcome_json(*outcome).dump();
}

boost::asio::awaitable<Result<std::string, std::string>> agent_disconnect_answer(std::string id,
                                                                               boost::asio::any_io_executor blocking,
                                                                               agents::Turn turn) {
  const auto agent = agents::parse_agent(id);
  if (!agent) co_return Err{std::string("unknown agent")};
  auto state = co_await agents::disconnect_agent(*agent, std::move(blocking), std::move(turn));
  if (!state) co_return Err{agents::display(state.error())};
  // The answer is the state's text as a JSON string, quoted, not an object.
  co_return nlohmann::json(agents::text(*state)).dump();
}

void agents_list(CommandContext& ctx, shell::Invocation& inv) {
  respond(ctx, inv.responder, agents_list_answer(ctx.blocking));
}

// Without a readable `id` nothing is sent here: the argument reader has already rejected the
// invocation.
void agent_connect(CommandContext& ctx, shell::Invocation& inv) {
  if (auto id = shell::arg_string(inv, "id"))
    respond(ctx, inv.responder, agent_connect_answer(ctx.app.host, std::move(*id), ctx.blocking, turn_of(inv)));
}

void agent_disconnect(CommandContext& ctx, shell::Invocation& inv) {
  if (auto id = shell::arg_string(inv, "id"))
    respond(ctx, inv.responder, agent_disconnect_answer(std::move(*id), ctx.blocking, turn_of(inv)));
}

// The names must equal the page's command strings exactly, since `find_command` compares them byte
// for byte.
constexpr CommandEntry commands[] = {
    {"agents_list", agents_list},
    {"agent_connect", agent_connect},
    {"agent_disconnect", agent_disconnect},
};

}  // namespace

std::span<const CommandEntry> agent_commands() { return commands; }

}  // namespace sf::desktop
