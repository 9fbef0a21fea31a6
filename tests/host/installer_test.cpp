/*
 * Checks the shell script installer_script produces to install the service: a fixed six-line body
 * that downloads the installer into a temporary folder, checks its SHA-256 and then runs it. The
 * digest is checked only for a length of 64 characters, and the form with no arguments uses the
 * compiled-in pins.
 */
#include <gtest/gtest.h>

#include "host/installer.hpp"
#include "pins/pins.hpp"

namespace sf::host {
namespace {

const std::string url = "https://get.sallowfen.dev/releases/download/v0.2.5/install.sh";
const std::string digest = "5f0c7a1d3e9b24c86a0f4e1b7d2c93a85e6f0b1c4d7a2e9f3b8c5d1a6e0f7b24";

TEST(InstallerScriptTest, SixLinesByteForByte) {
  // Every line ends with a newline, including the last. set -eu makes a failed download or a
  // failed digest check stop the script before the installer runs.
  const std::string lines[] = {
      "set -eu",
      "t=$(mktemp -d)",
      "trap 'rm -rf \"$t\"' EXIT",
      "curl --proto '=https' --retry 5 --retry-all-errors --connect-timeout 15 -fsSL -o \"$t/install.sh\" '" + url +
          "'",
      "printf '%s  %s\\n' '" + digest + "' \"$t/install.sh\" | sha256sum -c - >/dev/null",
      "SALLOWFEN_NO_UP=1 sh \"$t/install.sh\"",
  };
  std::string expected;
  for (const auto& line : lines) expected += line + "\n";
  const auto script = installer_script("0.2.5", url, digest);
  ASSERT_TRUE(script.ok()) << display(script.error());
  EXPECT_EQ(*script, expected);
}

TEST(InstallerScriptTest, DigestOfTheWrongLengthIsRefused) {
  // Lengths of 63, 65 and 0 characters are all refused with the same message, which names the
  // version.
  for (const std::string& d : {digest.substr(0, 63), digest + "0", std::string()}) {
    const auto script = installer_script("0.2.5", url, d);
    ASSERT_FALSE(script.ok()) << d;
    EXPECT_EQ(display(script.error()),
              "This build has no installer digest for sallowfen 0.2.5; it cannot install sallowfen.");
  }
}

TEST(InstallerScriptTest, OnlyTheLengthIsChecked) {
  const std::string not_hex(64, 'z');
  const auto script = installer_script("0.2.5", url, not_hex);
  ASSERT_TRUE(script.ok());
  // A digest of non-hex characters is placed into the sha256sum line unchanged.
  EXPECT_NE(script->find("printf '%s  %s\\n' '" + not_hex + "' "), std::string::npos);
}

TEST(InstallerScriptTest, CompiledInPinsAreUsed) {
  const auto& service = pins::pins().sallowfen;
  const auto script = installer_script();
  ASSERT_TRUE(script.ok()) << display(script.error());
  EXPECT_EQ(*script, *installer_script(service.version, service.installer, service.installerSha256));
}

}  // namespace
}  // namespace sf::host
