// The application's configuration, the page compiled into it, and the small rules the shell
// applies to what the page asks for.
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

#include "desktop/app_config.hpp"
#include "shell/assets.hpp"
#include "shell/csp.hpp"
#include "shell/locale.hpp"
#include "shell/opener.hpp"

namespace sf::desktop {
namespace {

using namespace shell;

const CspDirective* directive(const ContentSecurityPolicy& csp, const std::string& name) {
  for (const auto& d : csp) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

TEST(Csp, HeaderListsEveryDirectiveOnce) {
  EXPECT_EQ(csp_header({{"default-src", {"'self'"}}, {"img-src", {"'self'", "data:"}}}),
            "default-src 'self'; img-src 'self' data:");
  EXPECT_EQ(csp_header({}), "");
}

TEST(Csp, ThePageMayRunOnlyItsOwnScriptsAndReachOnlyLoopbackSockets) {
  const auto csp = app_config().csp;
  std::vector<std::string> names;
  for (const auto& d : csp) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"connect-src", "default-src", "font-src", "img-src", "script-src",
                                             "style-src"}));
  EXPECT_EQ(directive(csp, "script-src")->sources, std::vector<std::string>{"'self'"});
  EXPECT_EQ(directive(csp, "connect-src")->sources, (std::vector<std::string>{"ws://127.0.0.1:*", "ws://localhost:*"}));
  EXPECT_EQ(directive(csp, "style-src")->sources, (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
}

TEST(AppConfig, MainWindow) {
  const auto w = app_config().main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Sallowfen");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1360, 880));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(960, 600));
  ASSERT_TRUE(w.background);
  EXPECT_EQ(std::vector<int>({w.background->r, w.background->g, w.background->b, w.background->a}),
            std::vector<int>({0x0A, 0x11, 0x50, 0xFF}));
  EXPECT_EQ(w.url, "sallowfen://localhost/index.html");
}

TEST(AppConfig, IdentityMatchesWhatIsInstalledAndCarriesTheIcon) {
  const auto c = app_config();
  // The desktop entry and the icon files are named after the identifier the build installs them under.
  EXPECT_EQ(c.identifier, SF_APP_IDENTIFIER);
  EXPECT_EQ(c.product_name, SF_PRODUCT_NAME);
  std::vector<int> sizes;
  for (const auto& icon : c.icons) sizes.push_back(icon.size);
  EXPECT_EQ(sizes, std::vector<int>(shell::icon_sizes.begin(), shell::icon_sizes.end()));
}

TEST(Assets, TheEntryPageAndEverythingItNamesAreCompiledIn) {
  const auto table = app_config().assets;
  const Asset* index = find_asset(table, "/");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->path, "/index.html");
  const std::string html(index->bytes);
  EXPECT_EQ(html.find("<script>"), std::string::npos) << "no inline script: the policy would refuse it";

  const std::regex ref(R"re((?:src|href)="(/[^"]+)")re");
  int named = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), ref), end; it != end; ++it, ++named) {
    EXPECT_NE(find_asset(table, (*it)[1].str()), nullptr) << (*it)[1].str();
  }
  EXPECT_GE(named, 3);  // the icon, the script and the styles

  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path);
}

TEST(Assets, LookupAndContentTypes) {
  const Asset table[] = {{"/a.js", "js"}, {"/index.html", "<html>"}};
  EXPECT_EQ(find_asset(table, "/")->bytes, "<html>");
  EXPECT_EQ(find_asset(table, "/a.js")->bytes, "js");
  EXPECT_EQ(find_asset(table, "/b.js"), nullptr);
  EXPECT_EQ(find_asset(table, "a.js"), nullptr);

  const std::vector<std::pair<std::string, std::string>> types = {
      {"/index.html", "text/html"},
      {"/assets/index-1a2b3c4d.js", "text/javascript"},
      {"/assets/index.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/brand/fonts/x.woff2", "font/woff2"},
      {"/brand.d/README", "application/octet-stream"},
  };
  for (const auto& [path, type] : types) EXPECT_EQ(content_type(path), type) << path;
  EXPECT_TRUE(is_html("/index.html"));
  EXPECT_FALSE(is_html("/assets/x.js"));
}

TEST(Opener, OnlyHttpsAddressesOnTheAllowedHosts) {
  const auto allowed = app_config().opener_allow;
  ASSERT_EQ(allowed.size(), 4u);
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://sallowfen.dev/", true},
      {"https://docs.sallowfen.dev/guide/mcp?x=1#top", true},
      {"https://SALLOWFEN.dev", true},
      {"https://sallowfen.dev:443/a", true},
      {"http://sallowfen.dev/", false},
      {"https://sallowfen.dev:8443/", false},
      {"https://evil.example/https://sallowfen.dev/", false},
      {"https://sallowfen.dev.evil.example/", false},
      {"https://user@sallowfen.dev/", false},
      {"mailto:team@sallowfen.dev", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(url_allowed(url, allowed), ok) << url;
}

TEST(Opener, GlobPatterns) {
  EXPECT_TRUE(glob_match("/*", "/"));
  EXPECT_TRUE(glob_match("/*", "/a/b"));
  EXPECT_FALSE(glob_match("/*", ""));
  EXPECT_TRUE(glob_match("/docs/*.html", "/docs/a/b.html"));
  EXPECT_FALSE(glob_match("/docs/*.html", "/docs/a.htm"));
  EXPECT_TRUE(glob_match("a*b*c", "aXbYbZc"));
}

TEST(Locale, BecomesABcp47Tag) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C.UTF-8", "en-US"}, {"C", "en-US"},         {"POSIX", "en-US"},      {"", "en-US"},
      {"de_DE.UTF-8", "de-DE"}, {"pt_BR@euro", "pt-BR"}, {"fr", "fr"},         {"es_419.UTF-8", "es-419"},
      {"EN_us", "en-US"},   {"x_y", "en-US"},       {"de_DEU", "de"},
  };
  for (const auto& [locale, tag] : cases) EXPECT_EQ(bcp47_from_locale(locale), tag) << locale;
}

TEST(Locale, ReadFromTheEnvironmentInPosixOrder) {
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "nl_NL.UTF-8", 1);
  EXPECT_EQ(locale_from_environment(), "nl_NL.UTF-8");
  setenv("LC_MESSAGES", "sv_SE.UTF-8", 1);
  EXPECT_EQ(locale_from_environment(), "sv_SE.UTF-8");
  setenv("LC_ALL", "", 1);
  EXPECT_EQ(locale_from_environment(), "sv_SE.UTF-8");
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_EQ(locale_from_environment(), "C.UTF-8");
}

}  // namespace
}  // namespace sf::desktop
