#include "shell/opener.hpp"

#include <gtest/gtest.h>

namespace sf::shell {
namespace {

TEST(Opener, GlobPatterns) {
  EXPECT_TRUE(glob_match("/*", "/"));
  EXPECT_TRUE(glob_match("/*", "/a/b"));
  EXPECT_FALSE(glob_match("/*", ""));
  EXPECT_TRUE(glob_match("/docs/*.html", "/docs/a/b.html"));
  EXPECT_FALSE(glob_match("/docs/*.html", "/docs/a.htm"));
  EXPECT_TRUE(glob_match("a*b*c", "aXbYbZc"));
}

}  // namespace
}  // namespace sf::shell
