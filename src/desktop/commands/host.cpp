// host_info, host_start, host_doctor and mcp_server.
#include "app/app.hpp"
#include "desktop/commands/answers.hpp"
#include "desktop/commands/table.hpp"
#include "host/doctor.hpp"
#include "host/errors.hpp"
#include "host/seam.hpp"

namespace sf::desktop {
namespace {

// Each progress report goes out on the page's channel as it happens, ahead of the final answer;
// the lambda holds its own copy of the channel, so it stays usable while this coroutine is
// suspended.
boost::asio::awaitable<Result<std::string, std::string>> host_start_answer(app::App& app, shell::Channel progress) {
  host::ProgressSink sink = [progress](const host::Progress& p) { progress.send(progress_json(p)); };
  auto started = co_await app::host_start(app, std::move(sink));
  if (!started) co_return Err(std::move(started).error());
  co_return host_started_json(*started);
}

boost::asio::awaitable<Result<std::string, std::string>> host_doctor_answer(app::App& app) {
  auto report = co_await host::host_doctor(app.host);
  // A host error is answered with its display text; a successful report is answered with its own
  // JSON dump.
  if (!report) co_return Err(host::display(report.error()));
  co_return report->dump();
}

// Answered inline on the main thread, with no task, since it only reads the host and the build
// data.
void host_info(CommandContext& ctx, shell::Invocation& inv) { inv.responder.resolve(host_info_json(ctx.app.host)); }

// Without an `onProgress` channel nothing is started; the argument reader has already rejected the
// invocation.
void host_start(CommandContext& ctx, shell::Invocation& inv) {
  if (auto progress = shell::arg_channel(inv, "onProgress"))
    respond(ctx, inv.responder, host_start_answer(ctx.app, std::move(*progress)));
}

void host_doctor(CommandContext& ctx, shell::Invocation& inv) {
  respond(ctx, inv.responder, host_doctor_answer(ctx.app));
}

void mcp_server(CommandContext& ctx, shell::Invocation& inv) {
  const host::Host& host = ctx.app.host;
  // Also answered inline: the seam for the host's kind builds the spec without suspending.
  inv.responder.resolve(mcp_server_json(host::seam(host.kind).mcp_spec(host)));
}

constexpr CommandEntry commands[] = {
    {"host_info", host_info},
    {"host_start", host_start},
    {"host_doctor", host_doctor},
    {"mcp_server", mcp_server},
};

}  // namespace

std::span<const CommandEntry> host_commands() { return commands; }

}  // namespace sf::desktop
