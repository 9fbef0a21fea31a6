/*
 * Keeps a configuration file's JSON as a tree whose numbers keep their source text. `DocumentTree`
 * is the set of callbacks through which the strict reader builds the tree. `print` writes it back
 * with fixed formatting and stops early once it passes a size bound. `to_document` turns an
 * nlohmann value into the same tree, so values the editor creates can be put beside values that
 * were read.
 */
#include "agents/json_document.hpp"

#include <optional>
#include <set>
#include <variant>

#include "util/json_tree.hpp"

namespace sf::agents {
namespace {

using Kind = JsonValue::Kind;

// The configuration document for the one tree builder: numbers keep their text.
struct DocumentTree {
  using Node = JsonValue;

  static JsonValue scalar(Kind kind, std::string text) {
    JsonValue v;
    v.kind = kind;
    v.scalar = std::move(text);
    return v;
  }
  static std::optional<Node> leaf(json::Event&& e) {
    // Numbers keep their text as read, so "1E5" stays "1E5".
    if (auto* n = std::get_if<json::Number>(&e)) return scalar(Kind::number, std::string(n->text));
    if (auto* s = std::get_if<json::String>(&e)) return scalar(Kind::string, std::move(s->value));
    if (auto* b = std::get_if<json::Boolean>(&e)) return scalar(Kind::boolean, b->value ? "true" : "false");
    // Any event that is not a number, string or boolean yields a null value.
    return JsonValue{};
  }
  static Node container(bool object) { return scalar(object ? Kind::object : Kind::array, {}); }
  static Node& append(Node& array, Node&& v) { return array.items.emplace_back(std::move(v)); }
  static Node& add(Node& object, std::string name, Node&& v) {
    // Returns the stored value so the builder can fill it in; the reference is valid only until
    // this object's members vector grows again.
    return object.members.emplace_back(JsonMember{std::move(name), std::move(v)}).value;
  }
  // No bounds check: `place` must be less than `members.size()`.
  static Node& at(Node& object, std::size_t place) { return object.members[place].value; }
  static void drop(Node& object, const std::set<std::string, std::less<>>& names) {
    // Removes every member whose name is in `names`, not just the first.
    std::erase_if(object.members, [&names](const JsonMember& m) { return names.contains(m.name); });
  }
};

// Strings hold valid UTF-8 only (the reader refuses the rest), which nlohmann escapes as JSON
// requires and nothing more.
void quoted(std::string& out, std::string_view s) { out += nlohmann::ordered_json(std::string(s)).dump(); }

// Every line begins with its indentation, so a check there bounds the text to one line more.
void print(std::string& out, const JsonValue& v, std::size_t indent, std::size_t max_bytes) {
  switch (v.kind) {
    case Kind::null: out += "null"; return;
    case Kind::boolean:
    case Kind::number: out += v.scalar; return;
    case Kind::string: quoted(out, v.scalar); return;
    case Kind::array:
      if (v.items.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t k = 0; k < v.items.size(); ++k) {
        // Once the bound is passed, the open bracket is left unclosed, so the text is no longer
        // valid JSON.
        if (out.size() > max_bytes) return;
        out.append(indent + 2, ' ');
        print(out, v.items[k], indent + 2, max_bytes);
        // Only the last element goes without a comma: for [1,2] the lines read "  1," then "  2".
        out += k + 1 < v.items.size() ? ",\n" : "\n";
      }
      out.append(indent, ' ');
      out += ']';
      return;
    case Kind::object:
      if (v.members.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (std::size_t k = 0; k < v.members.size(); ++k) {
        if (out.size() > max_bytes) return;
        out.append(indent + 2, ' ');
        quoted(out, v.members[k].name);
        out += ": ";
        print(out, v.members[k].value, indent + 2, max_bytes);
        out += k + 1 < v.members.size() ? ",\n" : "\n";
      }
      out.append(indent, ' ');
      out += '}';
      return;
  }
}

}  // namespace

JsonValue* JsonValue::find(std::string_view key) {
  // Linear search that returns the first member with that name, or null when there is none.
  for (auto& member : members)
    if (member.name == key) return &member.value;
  return nullptr;
}

// The const overload runs the same search through the non-const one, which only reads.
const JsonValue* JsonValue::find(std::string_view key) const { return const_cast<JsonValue*>(this)->find(key); }

Result<JsonValue, std::string> parse_json_document(std::string_view text) {
  // Nesting deeper than `max_json_depth` is refused by the reader, not by the stack.
  auto read = json::build<DocumentTree>(text, json::ReadOptions{max_json_depth});
  // Only the reader's message is kept; the failure's other details are dropped.
  if (!read) return Err{std::move(read).error().message};
  return std::move(read->value);
}

std::string pretty_json(const JsonValue& value, std::size_t max_bytes) {
  std::string out;
  // The top-level value starts at indentation 0, and no line feed is added after it.
  print(out, value, 0, max_bytes);
  return out;
}

JsonValue to_document(const nlohmann::ordered_json& value) {
  JsonValue out;
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::object:
      out.kind = Kind::object;
      // Members keep ordered_json's insertion order, and each value is converted recursively:
      // {"a":[1,true]} becomes an object with member "a", an array of number "1" and boolean
      // "true".
      for (auto it = value.begin(); it != value.end(); ++it) out.members.push_back(JsonMember{it.key(), to_document(*it)});
      break;
    case nlohmann::ordered_json::value_t::array:
      out.kind = Kind::array;
      for (const auto& item : value) out.items.push_back(to_document(item));
      break;
    case nlohmann::ordered_json::value_t::string:
      out.kind = Kind::string;
      out.scalar = value.get<std::string>();
      break;
    case nlohmann::ordered_json::value_t::boolean:
      out.kind = Kind::boolean;
      out.scalar = value.get<bool>() ? "true" : "false";
      break;
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
    case nlohmann::ordered_json::value_t::number_float:
      out.kind = Kind::number;
      // The number's text is nlohmann's dump of the stored value, not any text it came from.
      out.scalar = value.dump();
      break;
    // Null and any other type leave the default kind, null.
    default:
      break;
  }
  return out;
}

}  // namespace sf::agents
