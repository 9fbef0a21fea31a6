/*
 * Turns a child's exit status into its display text: a decimal exit code, a hexadecimal one when
 * negative, or the signal number with its Linux name when the table has one.
 */
#include "util/exit_status.hpp"

#include <cstdio>
#include <string_view>

namespace sf {
namespace {

std::string_view signal_name(int sig) {
  // Fixed Linux numbering, so the text does not depend on the C library's locale.
  static constexpr std::string_view names[] = {
      "",        "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",    "SIGTRAP", "SIGABRT", "SIGBUS",
      "SIGFPE",  "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",   "SIGPIPE", "SIGALRM", "SIGTERM",
      "SIGSTKFLT", "SIGCHLD", "SIGCONT", "SIGSTOP", "SIGTSTP",   "SIGTTIN", "SIGTTOU", "SIGURG",
      "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH",  "SIGIO",   "SIGPWR",  "SIGSYS"};
  // Zero, negative numbers and numbers past the table, such as real-time signals, give an empty
  // name, so the caller appends nothing.
  if (sig > 0 && sig < static_cast<int>(std::size(names))) return names[sig];
  return {};
}

}  // namespace

std::string exit_status_text(const ExitStatus& s) {
  if (const auto* c = std::get_if<ExitCode>(&s)) {
    if (c->code >= 0) return "exit code: " + std::to_string(c->code);
    char buf[16];
    // A negative code prints as its 32-bit two's complement: -1073741819 shows as 0xc0000005.
    std::snprintf(buf, sizeof buf, "%x", static_cast<std::uint32_t>(c->code));
    return std::string("exit code: 0x") + buf;
  }
  const int sig = std::get<KilledBySignal>(s).signal;
  std::string text = "killed by signal " + std::to_string(sig);
  if (auto name = signal_name(sig); !name.empty()) text.append(" (").append(name).append(")");
  return text;
}

}  // namespace sf
