/*
 * Tests known_folder, which derives the profile, roaming and local folders from HOME,
 * XDG_CONFIG_HOME and XDG_DATA_HOME, and temp_dir, which follows TMPDIR. The variables are changed
 * for each case in turn, and each of the three folders is compared, with an empty optional meaning
 * that no folder could be derived.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_home.hpp"

namespace {

using sf::platform::known_folder;
using sf::platform::KnownFolder;
namespace fs = std::filesystem;

TEST(KnownFolder, FollowsHomeAndTheXdgVariables) {
  sf::test::TempHome temp;
  const std::string root = temp.path().string();
  const std::string home = root + "/home", config = root + "/config", data = root + "/data";
  using Opt = std::optional<std::string>;
  struct Case {
    const char* name;
    Opt home, xdg_config, xdg_data;
    Opt profile, roaming, local;
  };
  // XDG values that are empty or relative are ignored and fall back to HOME/.config and
  // HOME/.local/share. An empty HOME counts as unset, and absolute XDG values are used even when
  // HOME is unset.
  const Case cases[] = {
      {"all set", home, config, data, home, config, data},
      {"xdg unset", home, {}, {}, home, home + "/.config", home + "/.local/share"},
      {"xdg empty", home, "", "", home, home + "/.config", home + "/.local/share"},
      {"xdg relative", home, "config", "./data", home, home + "/.config", home + "/.local/share"},
      {"home unset", {}, config, data, {}, config, data},
      {"home empty, xdg unset", "", {}, {}, {}, {}, {}},
      {"nothing set", {}, {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    // These objects live for only one iteration, so each case starts from its own three values.
    const sf::test::ScopedEnv home_var("HOME", c.home), config_var("XDG_CONFIG_HOME", c.xdg_config),
        data_var("XDG_DATA_HOME", c.xdg_data);
    auto as_path = [](const Opt& s) { return s ? std::optional<fs::path>(*s) : std::nullopt; };
    EXPECT_EQ(known_folder(KnownFolder::Profile), as_path(c.profile)) << c.name;
    EXPECT_EQ(known_folder(KnownFolder::RoamingAppData), as_path(c.roaming)) << c.name;
    EXPECT_EQ(known_folder(KnownFolder::LocalAppData), as_path(c.local)) << c.name;
  }
}

TEST(TempDir, FollowsTmpdir) {
  sf::test::TempHome temp;
  const sf::test::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  EXPECT_EQ(sf::platform::temp_dir(), temp.path());
}

}  // namespace
