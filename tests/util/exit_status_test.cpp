/*
 * Checks the text given for each kind of ExitStatus against a table, and that only an exit code of
 * zero counts as success.
 */
#include "util/exit_status.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using sf::ExitCode;
using sf::ExitStatus;
using sf::KilledBySignal;

TEST(ExitStatusText, Table) {
  struct Case {
    ExitStatus status;
    const char* text;
  };
  // Non-negative codes print in decimal, up to 2147483647. Negative ones print as their 32-bit
  // pattern in hex, e.g. -1 as 0xffffffff. Signals print with a name where the table shows one,
  // while 34 prints bare.
  const Case cases[] = {
      {ExitCode{0}, "exit code: 0"},
      {ExitCode{1}, "exit code: 1"},
      {ExitCode{255}, "exit code: 255"},
      {ExitCode{std::numeric_limits<std::int32_t>::max()}, "exit code: 2147483647"},
      {ExitCode{static_cast<std::int32_t>(0xC0000005u)}, "exit code: 0xc0000005"},
      {ExitCode{-1}, "exit code: 0xffffffff"},
      {ExitCode{std::numeric_limits<std::int32_t>::min()}, "exit code: 0x80000000"},
      {KilledBySignal{9}, "killed by signal 9 (SIGKILL)"},
      {KilledBySignal{15}, "killed by signal 15 (SIGTERM)"},
      {KilledBySignal{1}, "killed by signal 1 (SIGHUP)"},
      {KilledBySignal{31}, "killed by signal 31 (SIGSYS)"},
      {KilledBySignal{34}, "killed by signal 34"},
  };
  for (const auto& c : cases) EXPECT_EQ(sf::exit_status_text(c.status), c.text);
}

TEST(Succeeded, OnlyExitCodeZero) {
  EXPECT_TRUE(sf::succeeded(ExitCode{0}));
  EXPECT_FALSE(sf::succeeded(ExitCode{1}));
  EXPECT_FALSE(sf::succeeded(ExitCode{-1}));
  // A signal numbered zero still fails, so success depends on the kind and not only on the number.
  EXPECT_FALSE(sf::succeeded(KilledBySignal{0}));
  EXPECT_FALSE(sf::succeeded(KilledBySignal{9}));
}

}  // namespace
