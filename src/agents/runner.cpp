#include "agents/agents.hpp"
#include "host/guest.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"

namespace sf::agents {

namespace {

struct Display {
  std::string operator()(const NotInstalled& e) const { return std::string(e.program) + " is not on this machine"; }
  std::string operator()(const auto& shared) const { return sf::display(shared); }
};

// Never destroyed: runs may still be under way on the runtime when the program ends.
platform::ChildSet& running_tools() {
  static auto* const tools = new platform::ChildSet();
  return *tools;
}

}  // namespace

std::string display(const AgentError& error) { return std::visit(Display{}, error); }

boost::asio::awaitable<Result<std::string, AgentError>> run_agent_cli(std::filesystem::path program,
                                                                      std::vector<std::string> args) {
  // The program by its full path and each argument as one argv entry: no shell reads them.
  platform::Command cmd;
  cmd.program = program;
  cmd.args = args;
  host::sanitize_command(cmd);
  auto ran = co_await platform::run_captured(cmd, platform::Stdio::null(), {}, &running_tools());
  if (!ran) co_return Err(AgentError{IoError{program.string(), ran.error()}});
  std::string output = text::decode_utf8_lenient(ran->out) + text::decode_utf8_lenient(ran->err);
  // A child killed by a signal has no exit code and counts as failed, like any code but 0.
  if (succeeded(ran->status)) co_return output;
  const std::string first = args.empty() ? std::string() : args.front();
  co_return Err(AgentError{FailedError{program.string() + " " + first, std::nullopt, std::move(output)}});
}

boost::asio::awaitable<void> end_running_tools() { co_await running_tools().stop_all(); }

void allow_running_tools() { running_tools().reopen(); }

}  // namespace sf::agents
