/*
 * Tests parse_pins, which reads JSON text into the sallowfen, lima, guest and wsl sections of
 * versions, URLs and SHA-256 pins. pins_text builds one valid text, with hooks to add members to
 * sallowfen or to swap out the whole wsl value, and the cases vary it. Unknown keys are skipped at
 * any depth, and absent or null architecture entries end up empty. Malformed texts are refused
 * with a message that names the fault and the dotted path where it occurs. The production pins
 * file and the compiled-in pins are both run through the same reader.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pins/pins.hpp"
#include "support/temp_home.hpp"

namespace {

using sf::pins::parse_pins;

// sallowfen_extra is spliced in just before the closing brace of sallowfen, so it must begin with
// a comma. wsl replaces the whole value of the wsl key.
std::string pins_text(const std::string& sallowfen_extra = "", const std::string& wsl = R"({"x86_64": {"url": "https://w/u.wsl", "sha256": "ab"}})") {
  return R"({"sallowfen": {"version": "0.2.5", "installer": "https://i/install.sh", "installerSha256": "cd")" +
         sallowfen_extra + R"(},
  "lima": {"version": "2.3.0", "darwin-aarch64": {"url": "https://l/a", "sha256": "01"},
           "darwin-x86_64": {"url": "https://l/x", "sha256": "02"}},
  "guest": {"aarch64": {"url": "https://g/a", "sha256": "03"}, "x86_64": {"url": "https://g/x", "sha256": "04"}},
  "wsl": )" + wsl + "}";
}

// One skipped member is an object that holds an array, so skipping has to pass over nested values
// as well as flat ones.
TEST(Pins, ParsesTheFieldsAndSkipsUnknownKeysAtEveryLevel) {
  auto r = parse_pins(pins_text(R"(, "sdk": "https://i/sdk.tgz", "more": {"a": [1, 2]})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->sallowfen.version, "0.2.5");
  EXPECT_EQ(r->sallowfen.installer, "https://i/install.sh");
  EXPECT_EQ(r->sallowfen.installerSha256, "cd");
  EXPECT_EQ(r->lima.version, "2.3.0");
  EXPECT_EQ(r->lima.darwin_x86_64.url, "https://l/x");
  EXPECT_EQ(r->guest.x86_64->sha256, "04");
  EXPECT_EQ(r->wsl.x86_64->url, "https://w/u.wsl");
  // The default wsl value pins only x86_64, so aarch64 stays empty.
  EXPECT_FALSE(r->wsl.aarch64.has_value());
}

TEST(Pins, AbsentOrNullArchEntriesAreAbsent) {
  // An empty object and explicit nulls must give the same result.
  for (const char* wsl : {"{}", R"({"aarch64": null, "x86_64": null})"}) {
    auto r = parse_pins(pins_text("", wsl));
    ASSERT_TRUE(r.ok()) << wsl << ": " << r.error();
    EXPECT_FALSE(r->wsl.x86_64.has_value());
    EXPECT_FALSE(r->wsl.aarch64.has_value());
  }
}

TEST(Pins, RefusesMalformedTexts) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The "duplicate known key" case repeats version inside sallowfen and is refused, whereas
  // duplicate unknown keys are accepted in a later test.
  const Case cases[] = {
      {"duplicate known key", pins_text(R"(, "version": "0.2.6")")},
      {"wrong type", pins_text("", R"({"x86_64": "https://w/u.wsl"})")},
      {"number for a string", R"({"sallowfen": {"version": 5, "installer": "a", "installerSha256": "b"}})"},
      {"missing section", R"({"sallowfen": {"version": "1", "installer": "a", "installerSha256": "b"}})"},
      {"trailing text", pins_text() + " x"},
      {"not an object", "[]"},
      {"not JSON", "{"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_pins(c.text).ok()) << c.name;
}

// Messages follow the pattern "what at path", with "the top level" standing in for an empty path.
// Parse errors give a line and a 1-based column. For example, the fifth line of pins_text is 64
// characters up to its final brace, so with " x" appended the x sits at column 66.
TEST(Pins, ErrorsSayWhatAndWhere) {
  const std::string sallowfen = R"("sallowfen": {"version": "1", "installer": "a", "installerSha256": "b"})";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {pins_text(R"(, "version": "0.2.6")"), "duplicate field `version` at sallowfen.version"},
      {pins_text("", R"({"x86_64": "https://w/u.wsl"})"), "invalid type: string \"https://w/u.wsl\", expected an object at wsl.x86_64"},
      {pins_text("", R"({"x86_64": {"url": 5, "sha256": "ab"}})"), "invalid type: integer `5`, expected a string at wsl.x86_64.url"},
      {pins_text("", R"({"x86_64": {"url": "u"}})"), "missing field `sha256` at wsl.x86_64"},
      {pins_text("", "[]"), "invalid type: sequence, expected an object at wsl"},
      {"{" + sallowfen + "}", "missing field `lima` at the top level"},
      {R"({"sallowfen": {"version": 5, "installer": "a", "installerSha256": "b"}})",
       "invalid type: integer `5`, expected a string at sallowfen.version"},
      {"[]", "invalid type: sequence, expected an object at the top level"},
      {pins_text() + " x", "parse error at line 5, column 66: unexpected text after the value"},
      {"{", "parse error at line 1, column 2: unexpected end of input; expected a member name"},
  };
  for (const auto& c : cases) {
    auto r = parse_pins(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// Unknown keys are skipped without being recorded, so repeating one is not reported as a
// duplicate.
TEST(Pins, DuplicateUnknownKeysAreSkipped) {
  EXPECT_TRUE(parse_pins(pins_text(R"(, "sdk": "a", "sdk": "b")")).ok());
}

// The tested builds compile the stand-in pins in, so the file a release build compiles in is read
// here, as the program reads its pins at its first look; a file it cannot read would otherwise pass
// every test and stop the installed program. Its addresses and digests are held to what the
// downloads need: an HTTPS address and a digest of 64 hexadecimal characters.
TEST(Pins, TheProductionFileIsReadByTheProgramsReader) {
  // SF_PRODUCTION_PINS_FILE is a macro, so the path is fixed when the test is compiled.
  const std::string path = SF_PRODUCTION_PINS_FILE;
  auto r = parse_pins(sf::test::read_file(path));
  ASSERT_TRUE(r.ok()) << path << ": " << r.error();
  EXPECT_FALSE(r->sallowfen.version.empty());
  EXPECT_FALSE(r->lima.version.empty());

  // The installer pin is built from two separate fields, because the sallowfen section does not
  // hold a Pinned.
  std::vector<std::pair<std::string, sf::pins::Pinned>> pinned = {
      {"sallowfen.installer", {r->sallowfen.installer, r->sallowfen.installerSha256}},
      {"lima.darwin-aarch64", r->lima.darwin_aarch64},
      {"lima.darwin-x86_64", r->lima.darwin_x86_64}};
  // Architecture entries in guest and wsl are optional, so only the ones present are checked. name
  // is a const char*, hence the std::string conversion.
  for (const auto& [name, by_arch] : {std::pair{"guest", &r->guest}, std::pair{"wsl", &r->wsl}}) {
    if (by_arch->aarch64) pinned.emplace_back(std::string(name) + ".aarch64", *by_arch->aarch64);
    if (by_arch->x86_64) pinned.emplace_back(std::string(name) + ".x86_64", *by_arch->x86_64);
  }
  for (const auto& [name, pin] : pinned) {
    EXPECT_TRUE(pin.url.starts_with("https://")) << path << ": " << name << " " << pin.url;
    EXPECT_EQ(pin.sha256.size(), 64u) << path << ": " << name << " " << pin.sha256;
    // Both letter cases are allowed here, matching verify_sha256, which ignores case.
    EXPECT_EQ(pin.sha256.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos)
        << path << ": " << name << " " << pin.sha256;
  }
}

TEST(Pins, TheCompiledInPinsParse) {
  const auto& p = sf::pins::pins();
  EXPECT_FALSE(p.sallowfen.version.empty());
  EXPECT_EQ(p.sallowfen.installerSha256.size(), 64u);
  // The build running the test must have a WSL image pinned for its own architecture.
  EXPECT_TRUE(sf::pins::for_this_arch(p.wsl).has_value());
}

}  // namespace
