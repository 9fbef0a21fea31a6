#pragma once
// The JSON documents of the agent tools' configuration files, read and written without changing
// what the editor does not touch: a tree built from the strict reader's events (util/json.hpp)
// that keeps each number's text, since nlohmann's values would rewrite a big integer, -0, 1E5
// and 1.10.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace sf::agents {

struct JsonMember;

struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  std::string scalar;  // "true"/"false", a number's exact text, or a string's decoded UTF-8
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;  // in the order of the text

  bool is_object() const { return kind == Kind::object; }
  JsonValue* find(std::string_view key);
  const JsonValue* find(std::string_view key) const;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// Deeper nesting is refused: a file of another program must not exhaust the stack.
inline constexpr std::size_t max_json_depth = 512;

// One strict JSON value (RFC 8259) with nothing but JSON white space around it: no byte-order
// mark, comments, trailing commas or NUL bytes, and only UTF-8. A name that occurs twice in an
// object keeps the place of its first occurrence and the value of its last. The error describes
// the fault with its line and column.
Result<JsonValue, std::string> parse_json_document(std::string_view text);

// Two-space indentation, ": " after a name, "{}" and "[]" when empty, line feeds only, no final
// line feed; strings escape only what JSON requires. Deep nesting multiplies the size: the writing
// stops once the text is longer than `max_bytes`, and a text that long is cut short, good only to
// be refused.
std::string pretty_json(const JsonValue& value, std::size_t max_bytes = std::string::npos);

JsonValue to_document(const nlohmann::ordered_json& value);

}  // namespace sf::agents
