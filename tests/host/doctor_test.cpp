/*
 * Checks host_doctor, which runs the guest's `sallowfen doctor --json` and returns what it prints
 * as ordered JSON. Each test writes that tool as a shell script under the test's HOME; standard
 * output must be exactly one JSON value, with white space around it allowed, and warnings on
 * standard error do not matter. A nonzero exit gives a FailedError whatever was printed, and
 * output that does not parse gives a MessageError that starts with no_json and carries the
 * parser's line and column, not the output.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "host/doctor.hpp"
#include "support/async.hpp"
#include "support/temp_home.hpp"

namespace sf::host {
namespace {

constexpr std::string_view no_json = "sallowfen doctor --json printed no JSON: ";

struct DoctorTest : ::testing::Test {
  test::TempHome home;

  // The guest's tool, a shell script that answers "doctor --json" with `body`.
  void tool(const std::string& body) {
    const auto path = home.path() / ".local/bin/sallowfen";
    // Any arguments other than "doctor --json" make the script exit 64, so a call made with other
    // arguments would show up as a failure.
    test::write_file(path, "#!/bin/sh\n[ \"$1 $2\" = \"doctor --json\" ] || exit 64\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
  }
  // ordered_json keeps members in the order they arrived, so dump() can be compared with the
  // tool's "b" before "a".
  Result<nlohmann::ordered_json, HostError> doctor() { return test::run(host_doctor(Host{})); }
};

TEST_F(DoctorTest, JsonWithLineEndAndWarningsIsAccepted) {
  tool("printf '{\"tiers\": [\"microvm\"], \"b\": 1, \"a\": 2}\\n'; echo 'warning: slow disk' >&2");
  const auto report = doctor();
  ASSERT_TRUE(report.ok()) << display(report.error());
  EXPECT_EQ(report->dump(), R"({"tiers":["microvm"],"b":1,"a":2})");
}

TEST_F(DoctorTest, AnyJsonValueWithWhiteSpaceAround) {
  tool("printf ' \\r\\n\\t[1, \"x\"] \\n\\n'");
  const auto report = doctor();
  ASSERT_TRUE(report.ok()) << display(report.error());
  EXPECT_EQ(report->dump(), R"([1,"x"])");
}

// Refused: text before the JSON, text after it, no output at all, and a leading UTF-8 byte-order
// mark.
TEST_F(DoctorTest, AnythingButJsonIsRefusedWithTheReadersError) {
  const char* bodies[] = {
      "printf 'doctor says hi\\n{\"tiers\": []}\\n'",
      "printf '{\"tiers\": []}\\ndone\\n'",
      "true",
      "printf '\\357\\273\\277{}'",
  };
  for (const char* body : bodies) {
    tool(body);
    const auto report = doctor();
    ASSERT_FALSE(report.ok()) << body;
    ASSERT_TRUE(std::holds_alternative<MessageError>(report.error())) << display(report.error());
    const std::string text = display(report.error());
    EXPECT_TRUE(text.starts_with(no_json)) << text;
    EXPECT_NE(text.find("line "), std::string::npos) << text;
    EXPECT_NE(text.find("column "), std::string::npos) << text;
  }
}

TEST_F(DoctorTest, TheReadersErrorQuotesNothingOfTheOutput) {
  struct Case {
    std::string body;
    std::string error;
  };
  // The first case prints one quote and then 100000 x characters; the column is 100002, one past
  // the last byte, and no x appears in the message.
  const Case cases[] = {
      // 100 kB of an unterminated string.
      {"printf '\"'; head -c 100000 /dev/zero | tr '\\0' x",
       "parse error at line 1, column 100002: syntax error while parsing value - invalid string: missing closing "
       "quote"},
      {"printf '{\"tiers\": [1,]}'",
       "parse error at line 1, column 14: syntax error while parsing value - unexpected ']'; expected '[', '{', or "
       "a literal"},
      {"printf 'sallowfen'", "parse error at line 1, column 1: syntax error while parsing value - invalid literal"},
  };
  for (const auto& c : cases) {
    tool(c.body);
    const auto report = doctor();
    ASSERT_FALSE(report.ok()) << c.body;
    EXPECT_EQ(display(report.error()), std::string(no_json) + c.error);
  }
}

// With no tool written, the shell's exit code 127 comes back as a FailedError named "sallowfen
// doctor", followed by whatever the shell printed.
TEST_F(DoctorTest, MissingToolIsTheFailedText) {
  const auto report = doctor();
  ASSERT_FALSE(report.ok());
  ASSERT_TRUE(std::holds_alternative<FailedError>(report.error())) << display(report.error());
  const auto& failed = std::get<FailedError>(report.error());
  EXPECT_EQ(failed.what, "sallowfen doctor");
  EXPECT_EQ(failed.status, "exit code: 127");
  EXPECT_TRUE(display(report.error()).starts_with("sallowfen doctor failed (exit code: 127): ")) << display(report.error());
}

// Valid JSON followed by exit 2 is not returned; the printed text shows up in the failure message
// instead.
TEST_F(DoctorTest, FailingExitIsRejectedEvenWithValidJson) {
  tool("printf '{\"tiers\": []}\\n'; exit 2");
  const auto report = doctor();
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(display(report.error()), "sallowfen doctor failed (exit code: 2): {\"tiers\": []}");
}

}  // namespace
}  // namespace sf::host
