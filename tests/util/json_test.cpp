// The strict JSON reader: the events with numbers' text as written, the document it builds, and
// what it refuses (with where).
#include "util/json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace sf::json {
namespace {

// The events as short texts: "{", "}", "[", "]", "k:name", "s:value", "n:text", "true", "null";
// `flow` answers each one (by its text and how many came before it), going on when unset.
using FlowOf = std::function<Flow(const std::string& event, std::size_t before)>;
Result<std::vector<std::string>, ParseError> events(std::string_view text, ReadOptions options = {},
                                                    const FlowOf& flow = {}) {
  std::vector<std::string> out;
  auto read = read_events(text, options, [&out, &flow](Event&& e, Position) {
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
    return flow ? flow(out.back(), out.size() - 1) : Flow{};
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

TEST(JsonEvents, TheSinkMaySkipAContainerOrStop) {
  const std::string text = R"({"a": [1, {"b": [2]}, 3], "c": 4})";
  // Skipping the object in the array: nothing of it, its end included, is handed out.
  auto skipped = events(text, {}, [](const std::string& e, std::size_t before) {
    return e == "{" && before > 0 ? Flow{Flow::skip, 3} : Flow{};
  });
  ASSERT_TRUE(skipped.ok()) << skipped.error().message;
  EXPECT_EQ(*skipped, (Texts{"{", "k:a", "[", "n:1", "{", "n:3", "]", "k:c", "n:4", "}"}));
  // Skipping from an outer level: the rest of the array goes too.
  auto outer = events(text, {}, [](const std::string& e, std::size_t) {
    return e == "n:1" ? Flow{Flow::skip, 2} : Flow{};
  });
  ASSERT_TRUE(outer.ok()) << outer.error().message;
  EXPECT_EQ(*outer, (Texts{"{", "k:a", "[", "n:1", "k:c", "n:4", "}"}));
  // A skipped part is still read: its faults are the text's.
  auto fault = events(R"({"a": [1, {"b": [2,]}], "c": 4})", {},
                      [](const std::string& e, std::size_t) { return e == "[" ? Flow{Flow::skip, 2} : Flow{}; });
  ASSERT_FALSE(fault.ok());
  EXPECT_EQ(fault.error().message, "parse error at line 1, column 20: expected a value");
  // Stopping ends the read at once, whatever follows.
  std::size_t seen = 0;
  auto stopped = events(R"([1, 2, 3] and no JSON)", {}, [&seen](const std::string&, std::size_t before) {
    seen = before + 1;
    return before == 1 ? Flow{Flow::stop} : Flow{};
  });
  EXPECT_TRUE(stopped.ok());
  EXPECT_EQ(seen, 2u);
}

TEST(JsonDocument, APrunableMemberLeavesOutArgumentsNestedTooDeep) {
  const struct {
    std::string text;
    std::string value;  // the document, or the error's text
    std::set<std::string, std::less<>> pruned;
  } cases[] = {
      {R"({"args": {"a": [[1]], "b": 2}})", R"({"args":{"b":2}})", {"a"}},
      {R"({"args": {"a": [1], "b": [2]}})", R"({"args":{"a":[1],"b":[2]}})", {}},
      // Every occurrence of a pruned name goes, before and after the deep one.
      {R"({"args": {"a": 1, "b": {"x": 0}, "a": [[2]], "a": 3, "a": [4]}})", R"({"args":{"b":{"x":0}}})", {"a"}},
      {R"({"x": [[[1]]]})", "parse error at line 1, column 9: nesting deeper than 3 levels", {}},
      {R"({"args": [[[1]]]})", "parse error at line 1, column 12: nesting deeper than 3 levels", {}},
      {R"([{"args": {"a": [1]}}])", "parse error at line 1, column 17: nesting deeper than 3 levels", {}},
      {R"({"args": {"a": [[1,]]}})", "parse error at line 1, column 20: expected a value", {}},
      {R"({"args": {"a": [[1]]}, "b": x})", "parse error at line 1, column 29: expected a value", {}},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.text, {.max_depth = 3}, "args");
    SCOPED_TRACE(c.text);
    EXPECT_EQ(doc.ok() ? doc->value.dump() : doc.error().message, c.value);
    if (doc.ok()) {
      EXPECT_EQ(doc->pruned, c.pruned);
    }
  }
}

TEST(JsonDocument, AWideObjectCostsNoMoreThanALongArray) {
  // Looking each name up in the object itself took minutes for 10^5 members under the sanitizers;
  // twice as many would take the better part of an hour, while the table of names reads them in
  // seconds on a busy machine.
  const std::size_t width = 200'000;
  std::string text = "{";
  for (std::size_t i = 0; i < width; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  text += R"("k7": "again"})";
  auto doc = parse(text);
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  ASSERT_EQ(doc->value.size(), width);
  EXPECT_EQ(doc->value.back(), width - 1);
  EXPECT_EQ(doc->value.begin().key(), "k0");
  EXPECT_EQ(std::next(doc->value.begin(), 7).value(), "again");
  EXPECT_EQ(doc->duplicated.paths(), std::set<std::string>{"k7"});
}

TEST(JsonDocument, DuplicatesLeaveTheLastValueInTheFirstPlaceAndAreRecorded) {
  const struct {
    std::string text;
    std::string value;
    std::set<std::string> duplicated;
  } cases[] = {
      {R"({"a": 1, "b": {"x": 1, "x": [2]}, "a": 3, "l": [{"k": 1, "k": 2}]})", R"({"a":3,"b":{"x":[2]},"l":[{"k":2}]})",
       {"a", "b.x", "l.0.k"}},
      // In objects of an array: each element is a path of its own, and a repeat counts once.
      {R"({"n": [{"k": 1, "k": 2}, {"k": 3}, {"k": 4, "k": 5, "k": 6}, 7, 8, 9, 10, 11, 12, 13, {"k": 0, "k": 1}]})",
       R"({"n":[{"k":2},{"k":3},{"k":6},7,8,9,10,11,12,13,{"k":1}]})", {"n.0.k", "n.2.k", "n.10.k"}},
      {R"([[{"a": {"b": 1, "b": 2}}], {"c": [0, {"d": [], "d": {}}]}])", R"([[{"a":{"b":2}}],{"c":[0,{"d":{}}]}])",
       {"0.0.a.b", "1.c.1.d"}},
      // The same path from two objects, and repeats of the name that holds them.
      {R"({"a": {"x": 1, "x": 2}, "a": {"y": 1, "y": 2, "x": 3, "x": 4}})", R"({"a":{"y":2,"x":4}})",
       {"a", "a.x", "a.y"}},
      // A name that holds a dot joins as a path would.
      {R"({"a.b": {"c": 1, "c": 2}, "a": {"b.c": 1, "b.c": 2, "b": {"c": 1}}})",
       R"({"a.b":{"c":2},"a":{"b.c":2,"b":{"c":1}}})", {"a.b.c"}},
      // An empty name adds no dot at the start of a path, and one at any other place.
      {R"({"": {"": 1, "": 2, "x": {"": 1, "": 2}, "y": {"": {"k": 1, "k": 2}}}})",
       R"({"":{"":2,"x":{"":2},"y":{"":{"k":2}}}})", {"", "x.", "y..k"}},
      {R"({"": {"a": {"k": 1, "k": 2}}, "": 3})", R"({"":3})", {"", "a.k"}},
      {R"([{"k": 1}, {"k": 1}])", R"([{"k":1},{"k":1}])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = parse(c.text);
    ASSERT_TRUE(doc.ok()) << doc.error().message;
    EXPECT_EQ(doc->value.dump(), c.value);
    EXPECT_EQ(doc->duplicated.paths(), c.duplicated);
    EXPECT_EQ(doc->duplicated.empty(), c.duplicated.empty());
    // A path is found exactly when it is one of those recorded, whatever dots and empty names it
    // holds.
    std::set<std::string> asked = {"", ".", "..", "k", "x.", ".x", "a..k", "y.k"};
    for (const std::string& path : c.duplicated) {
      for (std::size_t cut = 0; cut <= path.size(); ++cut) asked.insert(path.substr(0, cut));
      asked.insert({path + ".", "." + path, path + ".k", path + "..k"});
    }
    for (const std::string& path : asked) EXPECT_EQ(doc->duplicated.contains(path), c.duplicated.contains(path)) << path;
  }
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
  // The command bridge has always named an integer without its value.
  EXPECT_EQ(invalid_type(5, "a string", IntegerWording::without_value), "invalid type: integer, expected a string");
}

TEST(JsonFields, TypedReadsAndFieldsGiveTheirErrors) {
  EXPECT_EQ(*read_u64(Value(std::int64_t{7}), "u64"), 7u);
  EXPECT_EQ(*read_u64(Value(18446744073709551615ULL), "u64"), 18446744073709551615ULL);
  EXPECT_EQ(read_u64(Value(-1), "u64").error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_u64(Value(-1), "u64", IntegerWording::without_value).error(),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_u64(Value("1"), "u64").error(), "invalid type: string \"1\", expected u64");
  EXPECT_EQ(read_string(Value(2)).error(), "invalid type: integer `2`, expected a string");
  EXPECT_EQ(read_object(Value::array(), "a map").error(), "invalid type: sequence, expected a map");
  EXPECT_EQ(read_array(Value::object(), "a sequence").error(), "invalid type: map, expected a sequence");

  auto doc = parse(R"({"a": {"x": 1, "x": 2, "y": 3, "b.c": 1, "b.c": 2, "b": {"c": 5}}, "x": 4})");
  ASSERT_TRUE(doc.ok());
  const Value& a = doc->value["a"];
  EXPECT_EQ(field(*doc, a, "a", "x").error(), "duplicate field `x`");
  EXPECT_EQ(**field(*doc, a, "a", "y"), 3);
  EXPECT_EQ(*field(*doc, a, "a", "z"), nullptr);
  EXPECT_EQ(**field(*doc, doc->value, "", "x"), 4);
  // A path is named by its dotted text, so "c" of "a.b" is taken for the repeated "b.c" of "a".
  EXPECT_EQ(field(*doc, a, "a", "b.c").error(), "duplicate field `b.c`");
  EXPECT_EQ(field(*doc, a["b"], "a.b", "c").error(), "duplicate field `c`");
  EXPECT_EQ(**field(*doc, a, "a", "b"), (Value{{"c", 5}}));
  EXPECT_EQ(missing_field("z"), "missing field `z`");
  EXPECT_EQ(invalid_args("id", "api_abort", "missing value"), "invalid args `id` for command `api_abort`: missing value");
}

}  // namespace
}  // namespace sf::json
