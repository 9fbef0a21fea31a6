#pragma once
// The one strict JSON reader: a tokenizer that hands out events, the one builder that makes a tree
// of them, and the typed reading of the fields of that tree with one wording for its errors.
//
// Our own rather than nlohmann's reader, which skips a leading byte order mark, takes a NUL byte
// for the end of the text, keeps no nesting limit and loses the text of numbers ("-0", "1.10" and
// "1E5" come back as values): what is checked must be what gets sent, and a configuration that is
// edited must keep the numbers it does not touch as they were written. Values are still
// nlohmann's, so the rest of the program reads and writes them the usual way; the configuration
// editor's tree, which keeps each number's text, is made by the same builder (util/json_tree.hpp).
//
// A document keeps member order; a name given twice in one object leaves its last value in the
// place of the first, and the name's path is recorded, so a reader refuses it only where the name
// is one it knows.
#include <cstddef>
#include <cstdint>
#include <deque>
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

// "parse error at line L, column C: <what>"
ParseError parse_error(Position at, std::string_view what);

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

// What the reader does after an event: goes on; stops at once (read_events then reports success,
// and the sink knows why it stopped); or skips, handing out nothing more until the container open
// at `level` (1 for the outermost) has closed, its end included. A skipped part is still read, so
// a fault in it is still a parse error.
struct Flow {
  enum Kind { next, stop, skip } kind = next;
  std::size_t level = 0;  // for skip
};

// Called with each event and where it starts.
using EventSink = std::function<Flow(Event&& event, Position at)>;

// Reads one JSON value with only white space around it. A byte order mark, a NUL byte anywhere,
// a control character in a string, a lone surrogate escape, bytes that are not UTF-8 and nesting
// deeper than the limit are parse errors; the reader stops at the first of them.
Result<Unit, ParseError> read_events(std::string_view text, const ReadOptions& options, const EventSink& on_event);

// The paths ("a.b", array elements by index: "a.0.b", joined as join does) of member names given
// twice in one object, kept as a tree of names: each object and array above a repeat holds its own
// name once, so that recording costs no more than the text that repeats, where a path for each
// repeat would copy the names around it again.
class Duplicates {
 public:
  using Node = std::size_t;
  // The document itself, whose path is "".
  static constexpr Node top = 0;

  // A new node for the member or element `name` of `parent`.
  Node below(Node parent, std::string name);
  // The member `name` of `parent` was given twice.
  void record(Node parent, std::string name);

  bool empty() const { return recorded_ == 0; }
  // Whether a recorded path joins to `path`. A name may hold "." itself, so "a.b" is both the
  // member "b" of "a" and the member "a.b". Looks at every recorded path: a reader asks about the
  // few names it knows.
  bool contains(std::string_view path) const;
  // Every recorded path, joined (each built in full: for small documents).
  std::set<std::string> paths() const;

 private:
  struct Name {
    Node parent;
    std::string name;
    bool recorded = false;
  };
  bool joins_to(Node node, std::string_view path) const;

  std::deque<Name> nodes_ = std::deque<Name>(1);  // [top] is the document; no move as it grows
  std::size_t recorded_ = 0;
};

template <class Node>
struct BasicDocument {
  Node value;
  Duplicates duplicated;
  // With a prunable member (see parse): the names of its members left out for nesting too deep.
  std::set<std::string, std::less<>> pruned;
};
using Document = BasicDocument<Value>;

// Numbers become values as nlohmann would make them: an integer that fits 64 bits stays an
// integer, any other number is a double; a number too large for a double is a parse error.
//
// `prunable` names a member of the top-level object (the command bridge's "args"): when it is an
// object, a member of it nested past the limit is left out and named in `pruned`, as are its
// other occurrences, and the reader reads on past it without building it. Nesting past the limit
// anywhere else stops the read there.
Result<Document, ParseError> parse(std::string_view text, const ReadOptions& options = {},
                                   std::string_view prunable = {});

// A number's text (as a Number event has it) as parse makes it a value; nothing when it is too
// large for a double.
std::optional<Value> number_value(std::string_view text);

// ---- typed reading ----

// How a type error names an integer: with its value, or without it, as the command bridge has
// always answered the page.
enum class IntegerWording { with_value, without_value };

// How a value is named in a type error: "null", "boolean `true`", "integer `5`", "floating point
// `1.5`", "string \"a\"", "sequence", "map".
std::string describe(const Value& v, IntegerWording integers = IntegerWording::with_value);

// "invalid type: <describe(v)>, expected <expected>"
std::string invalid_type(const Value& v, std::string_view expected,
                         IntegerWording integers = IntegerWording::with_value);

// A value read as a type: the value, or the error's text. An integer out of range is an invalid
// value ("invalid value: integer `-1`, expected u64"); anything else of the wrong kind an invalid type.
Result<std::string, std::string> read_string(const Value& v, std::string_view expected = "a string",
                                             IntegerWording integers = IntegerWording::with_value);
Result<std::uint64_t, std::string> read_u64(const Value& v, std::string_view expected,
                                            IntegerWording integers = IntegerWording::with_value);
Result<const Value*, std::string> read_object(const Value& v, std::string_view expected,
                                              IntegerWording integers = IntegerWording::with_value);
Result<const Value*, std::string> read_array(const Value& v, std::string_view expected);

// "a.b" from "a" and "b"; "b" from "" and "b".
std::string join(std::string_view path, std::string_view name);

// The member `name` of `object`, whose path in `doc` is `path` ("" for the top level): nullptr
// when absent, "duplicate field `name`" when the name occurs twice there.
Result<const Value*, std::string> field(const Document& doc, const Value& object, std::string_view path,
                                        std::string_view name);
// The same, with the names given twice in the document that `object` is part of.
Result<const Value*, std::string> field(const Duplicates& duplicated, const Value& object, std::string_view path,
                                        std::string_view name);

// "missing field `name`"
std::string missing_field(std::string_view name);

// The command bridge's text for an argument it cannot read:
// "invalid args `<key>` for command `<command>`: <message>".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view message);

}  // namespace sf::json
