// The configuration files' reader and writer: numbers and strings come back as written, the
// pretty form, and the faults it refuses with their place.
#include <gtest/gtest.h>

#include "agents/json_document.hpp"

namespace sf::agents {
namespace {

// Parses the text and rewrites it in the pretty form. A parse failure records a failed expectation
// with the error and returns an empty string, so the caller's comparison fails too.
std::string round_trip(std::string_view text) {
  auto parsed = parse_json_document(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error());
  return parsed ? pretty_json(*parsed) : "";
}

TEST(JsonDocument, NumbersKeepTheirTextAndStringsReadBackTheSame) {
  // The input is already in the pretty form (two-space indent, ": " after names, no trailing
  // newline), so a lossless round trip returns it unchanged. -0, 1E5, 1.10 and the 30-digit
  // integer must keep their exact text.
  const std::string written =
      "{\n"
      "  \"big\": 123456789012345678901234567890,\n"
      "  \"minus zero\": -0,\n"
      "  \"exponent\": 1E5,\n"
      "  \"trailing zero\": 1.10,\n"
      "  \"small\": -2.5e-300,\n"
      "  \"text\": \"h\u00e9llo \U0001F30A \\\"quoted\\\" \\\\ \\n\\t\\u0001\",\n"
      "  \"list\": [\n"
      "    true,\n"
      "    false,\n"
      "    null,\n"
      "    [],\n"
      "    {}\n"
      "  ]\n"
      "}";
  EXPECT_EQ(round_trip(written), written);
  // Escapes that need none come back as the characters they stand for.
  EXPECT_EQ(round_trip(R"(["\u00e9\/\ud83c\udf0a"])"), "[\n  \"\u00e9/\U0001F30A\"\n]");
  // Whitespace around the value is dropped, and a lone scalar is written on one line.
  EXPECT_EQ(round_trip(" \t\r\n7 \n"), "7");
}

TEST(JsonDocument, ARepeatedNameKeepsItsFirstPlaceAndItsLastValue) {
  // The second "a" replaces the first one's value in place, so "a" stays before "b".
  EXPECT_EQ(round_trip(R"({"a": 1, "b": 2, "a": {"x": 3}})"), "{\n  \"a\": {\n    \"x\": 3\n  },\n  \"b\": 2\n}");
}

TEST(JsonDocument, RefusesWhatIsNotPlainJsonWithItsPlace) {
  struct Case {
    std::string text;
    std::string description;
  };
  // Columns are 1-based and point at the first offending character. In {"a": 01} the number ends
  // after the 0, so the 1 at column 8 is where ',' or '}' was expected.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF{}", "parse error at line 1, column 1: unexpected byte order mark"},
      {"{\n  // note\n  \"a\": 1\n}", "parse error at line 2, column 3: expected a member name"},
      {"{\"a\": 1,}", "parse error at line 1, column 9: expected a member name"},
      {"[1, 2,]", "parse error at line 1, column 7: expected a value"},
      {"{\"a\": 01}", "parse error at line 1, column 8: expected ',' or '}'"},
      {"{\"a\" 1}", "parse error at line 1, column 6: expected ':'"},
      {"{} {}", "parse error at line 1, column 4: unexpected text after the value"},
      {"\"tab\there\"", "parse error at line 1, column 5: a control character in a string"},
      {"[\"\\ud800\"]", "parse error at line 1, column 9: a high surrogate escape without its low one"},
      {"[\"\\x\"]", "parse error at line 1, column 5: an unknown escape in a string"},
      {"{\"a\": tru}", "parse error at line 1, column 7: expected a value"},
      {"[1.]", "parse error at line 1, column 4: expected a digit after '.'"},
      {"", "parse error at line 1, column 1: unexpected end of input; expected a value"},
      {std::string("[1, \"a\\u0000\", \0]", 17), "a NUL byte at offset 15 where JSON allows none"},
      {"[\"\xFF\"]", "parse error at line 1, column 2: a string that is not UTF-8"},
      {"{\"a\": 1", "parse error at line 1, column 8: unexpected end of input; expected ',' or '}'"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_document(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.description) << c.text;
  }
}

TEST(JsonDocument, NestingIsLimited) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Exactly max_json_depth nested arrays parse. One more fails at column 513, the opening bracket
  // that goes past the limit of 512.
  EXPECT_TRUE(parse_json_document(nested(max_json_depth)));
  const auto too_deep = parse_json_document(nested(max_json_depth + 1));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "parse error at line 1, column 513: nesting deeper than 512 levels");
  // Unclosed brackets far past the limit must be refused, for arrays and objects alike.
  EXPECT_FALSE(parse_json_document(std::string(100000, '[')));
  EXPECT_FALSE(parse_json_document(std::string(100000, '{')));
}

TEST(JsonDocument, AValueFromTheProgramIsWrittenAsItsJson) {
  const auto entry = nlohmann::ordered_json::parse(R"({"command": "/a b/\u00e9", "args": ["x"], "n": 3, "t": true})");
  // to_document keeps the ordered_json's member order, so command, args, n and t are written as
  // parsed, and the é is written as itself rather than as an escape.
  EXPECT_EQ(pretty_json(to_document(entry)),
            "{\n  \"command\": \"/a b/\u00e9\",\n  \"args\": [\n    \"x\"\n  ],\n  \"n\": 3,\n  \"t\": true\n}");
}

}  // namespace
}  // namespace sf::agents
