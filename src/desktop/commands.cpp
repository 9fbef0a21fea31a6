/*
 * Dispatches the page's invocations by name to the command groups' tables and turns a task's end
 * into the invocation's answer. `invoke_handler` runs the first matching entry; task commands go
 * through `respond`, which wraps the answer in `answer_task` and hands it to `spawn`, whose
 * completion handler rejects only when the task threw.
 */
#include "desktop/commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <exception>

#include "app/app.hpp"
#include "desktop/commands/table.hpp"

namespace sf::desktop {
namespace {

// A task that finished normally passes a null pointer and has already answered, so only an
// escaping exception answers here.
void on_task_end(const shell::Responder& r, std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    r.reject(ex.what());
  } catch (...) {
    r.reject("the command failed");
  }
}

boost::asio::awaitable<void> answer_task(boost::asio::awaitable<Result<std::string, std::string>> answer,
                                         shell::Responder r) {
  auto result = co_await std::move(answer);
  if (result)
    r.resolve(std::move(*result));
  else
    r.reject(std::move(result).error());
}

// Searches host, proxy, agent, then preview; a name in two groups resolves to the earlier group's
// entry, returned as a pointer into its static table.
const CommandEntry* find_command(std::string_view name) {
  for (auto group : {host_commands(), proxy_commands(), agent_commands(), preview_commands()}) {
    for (const CommandEntry& entry : group)
      if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

void spawn(CommandContext& ctx, const shell::Responder& r, boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(ctx.executor, std::move(task), [r](std::exception_ptr e) { on_task_end(r, e); });
}

void respond(CommandContext& ctx, const shell::Responder& r,
             boost::asio::awaitable<Result<std::string, std::string>> answer) {
  spawn(ctx, r, answer_task(std::move(answer), r));
}

bool invoke_handler(CommandContext& ctx, shell::Invocation& inv) {
  const CommandEntry* entry = find_command(inv.command);
  if (entry == nullptr) return false;
  entry->run(ctx, inv);
  return true;
}

void page_gone(CommandContext& ctx, const shell::PageLink& page) { ctx.app.in_flight.abort_owned_by(&page); }

}  // namespace sf::desktop
