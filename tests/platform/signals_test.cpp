/*
 * Checks that after ignore_broken_pipe, writing to a pipe whose reader is closed returns EPIPE
 * instead of ending the process.
 */
#include "platform/signals.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace {

TEST(Signals, AWriteToAPipeWithoutReaderFailsInsteadOfEndingTheProcess) {
  sf::platform::ignore_broken_pipe();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

}  // namespace
