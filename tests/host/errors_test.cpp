/*
 * Checks that display turns each kind of host error into its one-line user text, covering download
 * failures, I/O errors, failed commands and plain messages. One table of cases drives a single
 * loop, so a new error kind is covered by adding a row.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "host/errors.hpp"
#include "host/progress.hpp"
#include "util/exit_status.hpp"

namespace sf::host {
namespace {

struct DisplayCase {
  HostError error;
  std::string text;
};

TEST(HostErrorTest, DisplayTexts) {
  // The expected text for errno-based errors is built from the same error_code's message, so the
  // test does not depend on how the platform words ENOENT.
  const std::error_code enoent(ENOENT, std::generic_category());
  const std::string missing = enoent.message();
  // An HTTP status with no known reason phrase, such as 599, is shown as "<unknown status code>".
  // A failed command with empty output still keeps the trailing ": ".
  const DisplayCase cases[] = {
      {pins::DownloadError{pins::DownloadRequest{"https://x/a", "Couldn't resolve host name"}},
       "downloading https://x/a: Couldn't resolve host name"},
      {pins::DownloadError{pins::DownloadStatus{"https://x/a", 404}}, "https://x/a answered 404 Not Found"},
      {pins::DownloadError{pins::DownloadStatus{"https://x/a", 503}}, "https://x/a answered 503 Service Unavailable"},
      {pins::DownloadError{pins::DownloadStatus{"https://x/a", 599}}, "https://x/a answered 599 <unknown status code>"},
      {pins::DownloadError{pins::DownloadDigest{"https://x/a", "ab12", "AB13"}},
       "https://x/a has SHA-256 ab12, but this build pins AB13"},
      {pins::DownloadError{pins::DownloadWrite{"/d/ubuntu.partial", enoent}}, "writing /d/ubuntu.partial: " + missing},
      {IoError{"checking WSL", enoent}, "checking WSL: " + missing},
      {FailedError{"installing sallowfen", "exit code: 3", "ab"}, "installing sallowfen failed (exit code: 3): ab"},
      {FailedError{"checking WSL", "exit code: 1", ""}, "checking WSL failed (exit code: 1): "},
      {FailedError{"x", exit_status_text(ExitCode{static_cast<std::int32_t>(0xC0000005u)}), "boom"},
       "x failed (exit code: 0xc0000005): boom"},
      {MessageError{"sallowfen is not running yet"}, "sallowfen is not running yet"},
  };
  for (const auto& c : cases) EXPECT_EQ(display(c.error), c.text);
}

}  // namespace
}  // namespace sf::host
