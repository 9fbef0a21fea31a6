#include "shell/title.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using sf::shell::window_title;

std::string times(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(WindowTitle, CutsOnlyBetweenWholeCharacters) {
  const std::string acute = "e\xCC\x81";                                  // e and a combining acute: one character
  const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // woman, joiner, girl: one character
  const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";            // two regional indicators: one flag
  struct Case {
    std::string what;
    std::string title;
    std::size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"short enough", "box-a · :3000", 16, "box-a · :3000"},
      {"exactly the bound", "abcd", 4, "abcd"},
      {"ASCII", "abcdef", 4, "abcd"},
      {"not inside a two-byte character", "abc\xC3\xA9", 4, "abc"},
      {"not inside a four-byte character", "ab\xF0\x9F\x90\x9A", 5, "ab"},
      {"not between a letter and its accent", "ab" + acute, 3, "ab"},
      {"the accent kept with its letter", "ab" + acute + "x", 5, "ab" + acute},
      {"not inside a joined emoji", "a" + family, 9, "a"},
      {"not between the halves of a flag", "a" + flag + flag, 13, "a" + flag},
      // A single character longer than the bound still gives a title: its first code points.
      {"one endless character", "a" + times("\xCC\x81", 100), 8, "a\xCC\x81\xCC\x81\xCC\x81"},
  };
  for (const auto& c : cases) EXPECT_EQ(window_title(c.title, c.max), c.want) << c.what;
}

TEST(WindowTitle, BoundsAHugeTitle) {
  std::string huge = "\xC3\xA9";  // doubled to 16 MiB of two-byte characters
  while (huge.size() < (std::size_t{16} << 20)) huge += huge;
  const auto title = window_title(huge);
  EXPECT_EQ(title.size(), sf::shell::title_max_bytes);
  EXPECT_EQ(title, huge.substr(0, sf::shell::title_max_bytes));
}

}  // namespace
