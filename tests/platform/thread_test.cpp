/*
 * Checks run_on_thread: the job runs on another thread with at least the requested stack and the
 * given name. An exception the job throws is rethrown to the caller, and a stack that cannot be
 * set gives EINVAL without running the job.
 */
#include "platform/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>

namespace sf::platform {
namespace {

// The stack and name the job's thread really has, read from inside it.
TEST(RunOnThread, TheJobRunsOnAThreadWithTheStackAndNameAsked) {
  for (const std::size_t stack : {std::size_t{8} << 20, std::size_t{32} << 20}) {
    std::size_t got = 0;
    // A 16-byte buffer is the Linux limit for a thread name, including its terminator.
    std::string name(16, '\0');
    std::thread::id id;
    const auto ec = run_on_thread(stack, "sf-test", [&] {
      pthread_attr_t attr;
      ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
      pthread_attr_getstacksize(&attr, &got);
      pthread_attr_destroy(&attr);
      pthread_getname_np(pthread_self(), name.data(), name.size());
      id = std::this_thread::get_id();
    });
    EXPECT_FALSE(ec) << ec.message();
    // The stack the thread gets may be rounded up, so only a lower bound is checked.
    EXPECT_GE(got, stack);
    EXPECT_EQ(name.c_str(), std::string("sf-test"));
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(RunOnThread, WhatTheJobThrowsReachesTheCaller) {
  EXPECT_THROW(
      {
        try {
          (void)run_on_thread(std::size_t{8} << 20, "sf-test", [] { throw std::runtime_error("no icons"); });
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "no icons");
          throw;
        }
      },
      std::runtime_error);
}

TEST(RunOnThread, AThreadThatCannotBeMadeIsAnErrorAndRunsNothing) {
  bool ran = false;
  // A one-byte stack is below the pthread minimum, so creating the thread fails.
  const auto ec = run_on_thread(1, "sf-test", [&] { ran = true; });
  EXPECT_EQ(ec, std::error_code(EINVAL, std::generic_category()));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace sf::platform
