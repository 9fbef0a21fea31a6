#include "agents/json_document.hpp"

#include <unordered_map>
#include <variant>

#include "util/json.hpp"

namespace sf::agents {
namespace {

using Kind = JsonValue::Kind;

// Builds the tree from the strict reader's events with a stack of open containers, so the depth of
// the text never becomes depth of the call stack.
class Builder {
 public:
  void on(json::Event&& event) {
    std::visit([this](auto&& e) { take(std::move(e)); }, std::move(event));
  }
  JsonValue result() { return std::move(root_); }

 private:
  struct Open {
    JsonValue value;
    std::unordered_map<std::string, std::size_t> index;  // member name -> its place
    std::string key;                                     // the name of the member being read
  };

  void place(JsonValue&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return;
    }
    Open& parent = open_.back();
    if (parent.value.kind == Kind::array) {
      parent.value.items.push_back(std::move(v));
    } else if (const auto it = parent.index.find(parent.key); it != parent.index.end()) {
      parent.value.members[it->second].value = std::move(v);
    } else {
      parent.index.emplace(parent.key, parent.value.members.size());
      parent.value.members.push_back(JsonMember{std::move(parent.key), std::move(v)});
    }
  }
  static JsonValue scalar(Kind kind, std::string text) {
    JsonValue v;
    v.kind = kind;
    v.scalar = std::move(text);
    return v;
  }

  void take(json::Null) { place(JsonValue{}); }
  void take(json::Boolean b) { place(scalar(Kind::boolean, b.value ? "true" : "false")); }
  void take(json::Number n) { place(scalar(Kind::number, std::string(n.text))); }
  void take(json::String s) { place(scalar(Kind::string, std::move(s.value))); }
  void take(json::Key k) { open_.back().key = std::move(k.name); }
  void take(json::BeginObject) { open_.push_back(Open{scalar(Kind::object, {}), {}, {}}); }
  void take(json::BeginArray) { open_.push_back(Open{scalar(Kind::array, {}), {}, {}}); }
  void take(json::EndObject) { close(); }
  void take(json::EndArray) { close(); }
  void close() {
    JsonValue done = std::move(open_.back().value);
    open_.pop_back();
    place(std::move(done));
  }

  JsonValue root_;
  std::vector<Open> open_;
};

// Strings hold valid UTF-8 only (the reader refuses the rest), which nlohmann escapes as JSON
// requires and nothing more.
void quoted(std::string& out, std::string_view s) { out += nlohmann::ordered_json(std::string(s)).dump(); }

void print(std::string& out, const JsonValue& v, std::size_t indent) {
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
        out.append(indent + 2, ' ');
        print(out, v.items[k], indent + 2);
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
        out.append(indent + 2, ' ');
        quoted(out, v.members[k].name);
        out += ": ";
        print(out, v.members[k].value, indent + 2);
        out += k + 1 < v.members.size() ? ",\n" : "\n";
      }
      out.append(indent, ' ');
      out += '}';
      return;
  }
}

}  // namespace

JsonValue* JsonValue::find(std::string_view key) {
  for (auto& member : members)
    if (member.name == key) return &member.value;
  return nullptr;
}

const JsonValue* JsonValue::find(std::string_view key) const { return const_cast<JsonValue*>(this)->find(key); }

Result<JsonValue, std::string> parse_json_document(std::string_view text) {
  Builder builder;
  auto read = json::read_events(text, json::ReadOptions{max_json_depth},
                                [&builder](json::Event&& event, json::Position) { builder.on(std::move(event)); });
  if (!read) return Err{std::move(read.error().message)};
  return builder.result();
}

std::string pretty_json(const JsonValue& value) {
  std::string out;
  print(out, value, 0);
  return out;
}

JsonValue to_document(const nlohmann::ordered_json& value) {
  JsonValue out;
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::object:
      out.kind = Kind::object;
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
      out.scalar = value.dump();
      break;
    default:
      break;
  }
  return out;
}

}  // namespace sf::agents
