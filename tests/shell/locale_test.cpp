#include "shell/locale.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_home.hpp"

namespace sf::shell {
namespace {

TEST(Locale, BecomesABcp47Tag) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C.UTF-8", "en-US"}, {"C", "en-US"},         {"POSIX", "en-US"},      {"", "en-US"},
      {"de_DE.UTF-8", "de-DE"}, {"pt_BR@euro", "pt-BR"}, {"fr", "fr"},         {"es_419.UTF-8", "es-419"},
      {"EN_us", "en-US"},   {"x_y", "en-US"},       {"de_DEU", "de"},
  };
  for (const auto& [locale, tag] : cases) EXPECT_EQ(bcp47_from_locale(locale), tag) << locale;
}

TEST(Locale, ReadFromTheEnvironmentInPosixOrder) {
  // Each one put back as it was when the test ends, in the reverse order.
  const test::ScopedEnv all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt),
      lang("LANG", "nl_NL.UTF-8");
  EXPECT_EQ(locale_from_environment(), "nl_NL.UTF-8");
  const test::ScopedEnv messages_set("LC_MESSAGES", "sv_SE.UTF-8");
  EXPECT_EQ(locale_from_environment(), "sv_SE.UTF-8");
  const test::ScopedEnv all_empty("LC_ALL", "");
  EXPECT_EQ(locale_from_environment(), "sv_SE.UTF-8");
  const test::ScopedEnv all_set("LC_ALL", "C.UTF-8");
  EXPECT_EQ(locale_from_environment(), "C.UTF-8");
}

}  // namespace
}  // namespace sf::shell
