// The decisions and texts of WSL provisioning, without processes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/wsl/provision.hpp"
#include "host/wsl/runner.hpp"
#include "support/temp_home.hpp"

namespace sf::host {
namespace {

// The 80 bytes add up as 7 + 14 + 7 + 18 + 10 + 24, one count per line, each including its
// newline.
TEST(WslConfTest, IsTheSixLinesOfEightyBytes) {
  EXPECT_EQ(wsl_conf.size(), 80u);
  EXPECT_EQ(wsl_conf, "[boot]\nsystemd=false\n[user]\ndefault=sallowfen\n[interop]\nappendWindowsPath=false\n");
}

// The script is one line because it is passed as a single sh -c argument.
TEST(SetupScriptTest, IsOneLineThatAddsTheUserOnceAndRewritesWslConf) {
  const std::string script = setup_script();
  // The doubled backslashes keep the printf escapes as text in the script, so the newlines appear
  // only in the file printf writes. The || runs useradd only when id -u fails, and set -eu stops
  // at the first failing command.
  EXPECT_EQ(script.find('\n'), std::string::npos);
  EXPECT_EQ(script,
            "set -eu; id -u sallowfen >/dev/null 2>&1 || useradd --create-home --shell /bin/bash sallowfen; "
            "printf '[boot]\\nsystemd=false\\n[user]\\ndefault=sallowfen\\n[interop]\\nappendWindowsPath=false\\n' "
            "> /etc/wsl.conf");
}

// Whether the distribution is listed decides first: a finished-setup marker without a listed
// distribution still leads to make_distribution.
TEST(PlanTest, FollowsTheListingAndTheFinishedSetUp) {
  const struct {
    bool listed;
    bool setup_finished;
    WslPlan plan;
  } cases[] = {
      {true, true, WslPlan::ready},
      {true, false, WslPlan::finish_setup},
      {false, false, WslPlan::make_distribution},
      {false, true, WslPlan::make_distribution},  // a marker of a distribution that is gone
  };
  // The bools print as 1 or 0 after the message, naming the failing case.
  for (const auto& c : cases)
    EXPECT_EQ(plan_after_listing(c.listed, c.setup_finished), c.plan) << c.listed << c.setup_finished;
}

// The test expects the processor it runs on to use the x86_64 entry. With only aarch64 pinned, the
// lookup fails; once x86_64 is added, that entry's URL comes back.
TEST(WslImagePinTest, NeedsTheEntryOfThisProcessor) {
  pins::Pins pins;
  pins.wsl.aarch64 = pins::Pinned{"https://example.test/arm.wsl", std::string(64, 'a')};
  auto pin = wsl_image_pin(pins);
  ASSERT_FALSE(pin.ok());
  EXPECT_EQ(display(pin.error()), "no WSL image is pinned for this processor");

  pins.wsl.x86_64 = pins::Pinned{"https://example.test/x64.wsl", std::string(64, 'b')};
  pin = wsl_image_pin(pins);
  ASSERT_TRUE(pin.ok());
  EXPECT_EQ(pin->url, "https://example.test/x64.wsl");
}

// Inside a PowerShell single-quoted literal, a quote is written twice and $(x) is not expanded.
// For example, O'Brien becomes O''Brien.
TEST(TurnOnCommandTest, NamesWslExeAsAQuotedLiteral) {
  const struct {
    std::string path;
    std::string command;
  } cases[] = {
      {"C:\\Windows\\System32\\wsl.exe",
       "Start-Process -FilePath 'C:\\Windows\\System32\\wsl.exe' -ArgumentList '--install','--no-distribution' "
       "-Verb RunAs -Wait"},
      {"D:\\O'Brien $(x)\\wsl.exe",
       "Start-Process -FilePath 'D:\\O''Brien $(x)\\wsl.exe' -ArgumentList '--install','--no-distribution' "
       "-Verb RunAs -Wait"},
      // PowerShell takes the typographic single quotes for quotes too.
      {"D:\\\u2019x\u2018\\wsl.exe",
       "Start-Process -FilePath 'D:\\\u2019\u2019x\u2018\u2018\\wsl.exe' -ArgumentList "
       "'--install','--no-distribution' -Verb RunAs -Wait"},
  };
  // The typographic quotes U+2018 and U+2019 count as quotes too, so each is doubled just like the
  // ASCII quote.
  for (const auto& c : cases) EXPECT_EQ(turn_on_command(c.path), c.command) << c.path;
}

// A set SystemRoot is joined with the platform separator; an empty one falls back to C:\Windows,
// joined the same way.
TEST(PowerShellPathTest, IsUnderTheWindowsFolder) {
  {
    const test::ScopedEnv system_root("SystemRoot", "/x/Windows");
    EXPECT_EQ(powershell_exe_path(),
              std::filesystem::path("/x/Windows/System32/WindowsPowerShell/v1.0/powershell.exe"));
  }
  const test::ScopedEnv system_root("SystemRoot", "");
  EXPECT_EQ(powershell_exe_path(),
            std::filesystem::path("C:\\Windows") / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe");
}

}  // namespace
}  // namespace sf::host
