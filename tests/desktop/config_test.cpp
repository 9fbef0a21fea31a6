// The application's configuration: its window, its identity, the page compiled into it, and the
// policy and allowed addresses it gives the shell (the shell's own rules are tested in tests/shell).
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

#include "desktop/app_config.hpp"
#include "shell/assets.hpp"
#include "shell/csp.hpp"
#include "shell/opener.hpp"

namespace sf::desktop {
namespace {

using namespace shell;

// Checks the configuration that app_config() gives the shell: its content security policy, main
// window, identity, compiled-in assets and the opener's allow-list. The directive() helper finds a
// policy directive by name with a linear scan, and returns null when no directive has that name.
// The asset test loads the entry page and follows every root-relative reference in it back into
// the asset table. The opener test runs a table of addresses through url_allowed against the
// configured list.
const CspDirective* directive(const ContentSecurityPolicy& csp, const std::string& name) {
  for (const auto& d : csp) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

TEST(AppConfig, ThePageMayRunOnlyItsOwnScriptsAndReachOnlyLoopbackSockets) {
  const auto csp = app_config().csp;
  std::vector<std::string> names;
  for (const auto& d : csp) names.push_back(d.name);
  // Vector equality depends on order, so the policy must hold exactly these six directives, each
  // once, in this alphabetical order.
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
  // The icons must come in the same order and number as shell::icon_sizes, not just cover the same
  // sizes.
  EXPECT_EQ(sizes, std::vector<int>(shell::icon_sizes.begin(), shell::icon_sizes.end()));
}

TEST(AppConfig, TheEntryPageAndEverythingItNamesAreCompiledIn) {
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
  // The count grows once per match, so a page with fewer than three root-relative references fails
  // even when each one resolves.
  EXPECT_GE(named, 3);  // the icon, the script and the styles

  // Each path must be strictly greater than the one before it, so the table is sorted and holds no
  // duplicate paths.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path);
}

TEST(AppConfig, TheOpenerTakesOnlyHttpsAddressesOnTheAllowedHosts) {
  const auto allowed = app_config().opener_allow;
  ASSERT_EQ(allowed.size(), 4u);
  // The host matches whatever its case, and an explicit :443 passes while :8443 does not. An
  // allowed host found only in the path, as the start of a longer host, or after user info is
  // refused.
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

}  // namespace
}  // namespace sf::desktop
