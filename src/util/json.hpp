#pragma once
// The one strict JSON reader: a tokenizer that hands out events, and a document built from them.
//
// Our own rather than nlohmann's reader, which skips a leading byte order mark, takes a NUL byte
// for the end of the text, keeps no nesting limit and loses the text of numbers ("-0", "1.10" and
// "1E5" come back as values): what is checked must be what gets sent, and a configuration that is
// edited must keep the numbers it does not touch as they were written. Values are still
// nlohmann's, so the rest of the program reads and writes them the usual way.
//
// A document keeps member order; a name given twice in one object leaves its last value in the
// place of the first, and the name's path is recorded, so a reader refuses it only where the name
// is one it knows.
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "util/result.hpp"

namespace sf::json {

using Value = nlohmann::ordered_json;

// 1-based; the column counts bytes.
struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
};

// The message names the place: "parse error at line 1, column 7: unexpected ']'", or for a NUL
// byte "a NUL byte at offset 12 where JSON allows none".
struct ParseError {
  std::string message;
  Position at;
};

struct ReadOptions {
  // Arrays and objects nested deeper than this are a parse error.
  std::size_t max_depth = 128;
};

// One event per value, key and container boundary, in document order. A number's text is exactly
// as written (a view into the input); strings arrive decoded (escapes resolved, valid UTF-8).
struct Null {};
struct Boolean {
  bool value;
};
struct Number {
  std::string_view text;
};
struct String {
  std::string value;
};
struct Key {
  std::string name;
};
struct BeginObject {};
struct EndObject {};
struct BeginArray {};
struct EndArray {};
using Event = std::variant<Null, Boolean, Number, String, Key, BeginObject, EndObject, BeginArray, EndArray>;

// Called with each event and where it starts.
using EventSink = std::function<void(Event&& event, Position at)>;

// Reads one JSON value with only white space around it. A byte order mark, a NUL byte anywhere,
// a control character in a string, a lone surrogate escape, bytes that are not UTF-8 and nesting
// deeper than the limit are parse errors.
Result<Unit, ParseError> read_events(std::string_view text, const ReadOptions& options, const EventSink& on_event);

struct Document {
  Value value;
  // Paths ("a.b", array elements by index: "a.0.b") of member names given twice in one object.
  std::set<std::string> duplicated;
};

// Numbers become values as nlohmann would make them: an integer that fits 64 bits stays an
// integer, any other number is a double; a number too large for a double is a parse error.
Result<Document, ParseError> parse(std::string_view text, const ReadOptions& options = {});

// A number's text (as a Number event has it) as parse makes it a value; nothing when it is too
// large for a double.
std::optional<Value> number_value(std::string_view text);

// How a value is named in a type error: "null", "boolean `true`", "integer `5`", "floating point
// `1.5`", "string \"a\"", "sequence", "map".
std::string describe(const Value& v);

// "invalid type: <describe(v)>, expected <expected>"
std::string invalid_type(const Value& v, std::string_view expected);

}  // namespace sf::json
