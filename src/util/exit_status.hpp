#pragma once
// How a child process ended, and the one text form every failure shows it in.
#include <cstdint>
#include <string>
#include <variant>

namespace sf {

struct ExitCode {
  std::int32_t code;
};
// A child ended by a signal has no exit code; it is always a failure.
struct KilledBySignal {
  int signal;
};
using ExitStatus = std::variant<ExitCode, KilledBySignal>;

inline bool succeeded(const ExitStatus& s) {
  const auto* c = std::get_if<ExitCode>(&s);
  return c != nullptr && c->code == 0;
}

// "exit code: 3"; "exit code: 0xc0000005" when the top bit is set; "killed by signal 9 (SIGKILL)".
std::string exit_status_text(const ExitStatus& s);

}  // namespace sf
