// The strict JSON reader: the events with numbers' text as written, the document it builds, and
// what it refuses (with where).
#include "util/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sf::json {
namespace {

// The events as short texts: "{", "}", "[", "]", "k:name", "s:value", "n:text", "true", "null".
Result<std::vector<std::string>, ParseError> events(std::string_view text, ReadOptions options = {}) {
  std::vector<std::string> out;
  auto read = read_events(text, options, [&out](Event&& e, Position) {
    out.push_back(std::visit(
        [](const auto& v) -> std::string {
          using E = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<E, Null>) return "null";
          if constexpr (std::is_same_v<E, Boolean>) return v.value ? "true" : "false";
          if constexpr (std::is_same_v<E, Number>) return "n:" + std::string(v.text);
          if constexpr (std::is_same_v<E, String>) return "s:" + v.value;
          if constexpr (std::is_same_v<E, Key>) return "k:" + v.name;
          if constexpr (std::is_same_v<E, BeginObject>) return "{";
          if constexpr (std::is_same_v<E, EndObject>) return "}";
          if constexpr (std::is_same_v<E, BeginArray>) return "[";
          if constexpr (std::is_same_v<E, EndArray>) return "]";
        },
        e));
  });
  if (!read) return Err(read.error());
  return out;
}

using Texts = std::vector<std::string>;

TEST(JsonEvents, NumbersKeepTheirTextAndOrderIsKept) {
  auto e = events(R"( {"b": [-0, 1E5, 1.10, 123456789012345678901234567890], "a": {"x": "\u00e9\ud83d\ude00"},
                       "c": [true, false, null, {}, []]} )");
  ASSERT_TRUE(e.ok()) << e.error().message;
  EXPECT_EQ(*e, (Texts{"{", "k:b", "[", "n:-0", "n:1E5", "n:1.10", "n:123456789012345678901234567890", "]", "k:a",
                       "{", "k:x", "s:\xC3\xA9\xF0\x9F\x98\x80", "}", "k:c", "[", "true", "false", "null", "{", "}",
                       "[", "]", "]", "}"}));
}

TEST(JsonEvents, RefusesWhatJsonDoesNotAllowAndSaysWhere) {
  const struct {
    std::string text;
    std::string message;
    Position at;
  } cases[] = {
      {"\xEF\xBB\xBF{}", "parse error at line 1, column 1: unexpected byte order mark", {1, 1}},
      {std::string("{}\0{}", 5), "a NUL byte at offset 2 where JSON allows none", {1, 3}},
      {"{\n  \"a\": 1,\n  \"b\" 2}", "parse error at line 3, column 7: expected ':'", {3, 7}},
      {"[1,]", "parse error at line 1, column 4: expected a value", {1, 4}},
      {"[1 2]", "parse error at line 1, column 4: expected ',' or ']'", {1, 4}},
      {"{} x", "parse error at line 1, column 4: unexpected text after the value", {1, 4}},
      {"[01]", "parse error at line 1, column 3: expected ',' or ']'", {1, 3}},
      {"[1.]", "parse error at line 1, column 4: expected a digit after '.'", {1, 4}},
      {"\"a\tb\"", "parse error at line 1, column 3: a control character in a string", {1, 3}},
      {"\"\\ud800\"", "parse error at line 1, column 8: a high surrogate escape without its low one", {1, 8}},
      {"\"\\udc00\"", "parse error at line 1, column 8: a low surrogate escape without its high one", {1, 8}},
      {"\"\xFF\"", "parse error at line 1, column 1: a string that is not UTF-8", {1, 1}},
      {"\"\\x\"", "parse error at line 1, column 4: an unknown escape in a string", {1, 4}},
      {"[", "parse error at line 1, column 2: unexpected end of input; expected a value", {1, 2}},
      {"", "parse error at line 1, column 1: unexpected end of input; expected a value", {1, 1}},
  };
  for (const auto& c : cases) {
    auto e = events(c.text);
    ASSERT_FALSE(e.ok()) << c.text;
    EXPECT_EQ(e.error().message, c.message) << c.text;
    EXPECT_EQ(e.error().at.line, c.at.line) << c.text;
    EXPECT_EQ(e.error().at.column, c.at.column) << c.text;
  }
}

TEST(JsonEvents, NestingIsLimited) {
  const std::string deep = std::string(4, '[') + std::string(4, ']');
  EXPECT_TRUE(events(deep, {.max_depth = 4}).ok());
  auto e = events(deep, {.max_depth = 3});
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message, "parse error at line 1, column 4: nesting deeper than 3 levels");
  // The default limit keeps a hostile text from costing more than it should.
  EXPECT_FALSE(parse(std::string(100000, '[')).ok());
}

TEST(JsonDocument, DuplicatesLeaveTheLastValueInTheFirstPlaceAndAreRecorded) {
  auto doc = parse(R"({"a": 1, "b": {"x": 1, "x": [2]}, "a": 3, "l": [{"k": 1, "k": 2}]})");
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  EXPECT_EQ(doc->value.dump(), R"({"a":3,"b":{"x":[2]},"l":[{"k":2}]})");
  EXPECT_EQ(doc->duplicated, (std::set<std::string>{"a", "b.x", "l.0.k"}));
}

TEST(JsonDocument, NumbersBecomeValuesAsTheLibraryMakesThem) {
  auto doc = parse(R"([0, -0, 18446744073709551615, -9223372036854775808, 18446744073709551616, 1.0, 1E5])");
  ASSERT_TRUE(doc.ok());
  const Value& v = doc->value;
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_integer());
  EXPECT_EQ(v[2].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_EQ(v[3].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(v[4].is_number_float());
  EXPECT_TRUE(v[5].is_number_float());
  EXPECT_EQ(v[6].get<double>(), 100000.0);
  EXPECT_EQ(parse("[1e400]").error().message, "parse error at line 1, column 2: number out of range: 1e400");
}

TEST(JsonDocument, TypeErrorsHaveOneWording) {
  const struct {
    Value value;
    std::string text;
  } cases[] = {
      {nullptr, "invalid type: null, expected a string"},
      {true, "invalid type: boolean `true`, expected a string"},
      {5, "invalid type: integer `5`, expected a string"},
      {1.5, "invalid type: floating point `1.5`, expected a string"},
      {"a", "invalid type: string \"a\", expected a string"},
      {Value::array(), "invalid type: sequence, expected a string"},
      {Value::object(), "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_type(c.value, "a string"), c.text);
}

}  // namespace
}  // namespace sf::json
