#include "agents/json_document.hpp"

#include <unordered_map>

#include "util/text.hpp"

namespace sf::agents {
namespace {

using Kind = JsonValue::Kind;

struct Fault {
  std::size_t at;
  std::string what;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Result<JsonValue, Fault> document() {
    skip_space();
    JsonValue v;
    if (auto f = value(v, 1)) return Err{std::move(*f)};
    skip_space();
    if (i_ != s_.size()) return Err{Fault{i_, "unexpected text after the JSON value"}};
    return v;
  }

 private:
  using Failure = std::optional<Fault>;

  Fault fault(std::string what) const { return {i_, std::move(what)}; }
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
  }

  Failure value(JsonValue& out, std::size_t depth) {
    if (at_end()) return fault("unexpected end of input; expected a value");
    switch (peek()) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"':
        out.kind = Kind::string;
        return string(out.scalar);
      case 't': return literal(out, "true", Kind::boolean);
      case 'f': return literal(out, "false", Kind::boolean);
      case 'n': return literal(out, "null", Kind::null);
      default: return number(out);
    }
  }

  Failure literal(JsonValue& out, std::string_view word, Kind kind) {
    if (s_.substr(i_, word.size()) != word) return fault("invalid literal");
    i_ += word.size();
    out.kind = kind;
    if (kind == Kind::boolean) out.scalar = word;
    return {};
  }

  bool digits() {
    const std::size_t start = i_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    return i_ > start;
  }

  Failure number(JsonValue& out) {
    const std::size_t start = i_;
    if (!at_end() && peek() == '-') ++i_;
    if (at_end() || peek() < '0' || peek() > '9') return fault("invalid value");
    if (peek() == '0')
      ++i_;
    else
      digits();
    if (!at_end() && peek() == '.') {
      ++i_;
      if (!digits()) return fault("invalid number; expected a digit after '.'");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (!digits()) return fault("invalid number; expected a digit in the exponent");
    }
    out.kind = Kind::number;
    out.scalar = std::string(s_.substr(start, i_ - start));
    return {};
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  Failure hex4(unsigned& unit) {
    unit = 0;
    for (int k = 0; k < 4; ++k, ++i_) {
      const int d = at_end() ? -1 : hex_digit(peek());
      if (d < 0) return fault("invalid string; '\\u' must be followed by 4 hex digits");
      unit = unit * 16 + static_cast<unsigned>(d);
    }
    return {};
  }

  Failure escape(std::string& out) {
    if (at_end()) return fault("invalid string; unfinished escape");
    const char c = peek();
    ++i_;
    switch (c) {
      case '"': out += '"'; return {};
      case '\\': out += '\\'; return {};
      case '/': out += '/'; return {};
      case 'b': out += '\b'; return {};
      case 'f': out += '\f'; return {};
      case 'n': out += '\n'; return {};
      case 'r': out += '\r'; return {};
      case 't': out += '\t'; return {};
      case 'u': break;
      default: --i_; return fault("invalid string; unknown escape");
    }
    unsigned cp = 0;
    if (auto f = hex4(cp)) return f;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fault("invalid string; a low surrogate without a high one");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      unsigned low = 0;
      if (s_.substr(i_, 2) != "\\u") return fault("invalid string; a high surrogate must be followed by a low one");
      i_ += 2;
      if (auto f = hex4(low)) return f;
      if (low < 0xDC00 || low > 0xDFFF) return fault("invalid string; a high surrogate must be followed by a low one");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    text::append_utf8(out, static_cast<char32_t>(cp));
    return {};
  }

  Failure string(std::string& out) {
    ++i_;  // the opening quote
    for (;;) {
      if (at_end()) return fault("invalid string; missing closing quote");
      const char c = peek();
      if (c == '"') {
        ++i_;
        return {};
      }
      if (static_cast<unsigned char>(c) < 0x20) return fault("invalid string; control characters must be escaped");
      ++i_;
      if (c == '\\') {
        if (auto f = escape(out)) return f;
      } else {
        out += c;
      }
    }
  }

  Failure enter(std::size_t depth) const {
    if (depth > max_json_depth) return fault("nesting deeper than " + std::to_string(max_json_depth) + " levels");
    return {};
  }

  Failure array(JsonValue& out, std::size_t depth) {
    if (auto f = enter(depth)) return f;
    ++i_;
    out.kind = Kind::array;
    skip_space();
    if (!at_end() && peek() == ']') {
      ++i_;
      return {};
    }
    for (;;) {
      skip_space();
      JsonValue item;
      if (auto f = value(item, depth + 1)) return f;
      out.items.push_back(std::move(item));
      skip_space();
      if (at_end()) return fault("unexpected end of input; expected ',' or ']'");
      if (peek() == ']') {
        ++i_;
        return {};
      }
      if (peek() != ',') return fault("expected ',' or ']'");
      ++i_;
    }
  }

  Failure object(JsonValue& out, std::size_t depth) {
    if (auto f = enter(depth)) return f;
    ++i_;
    out.kind = Kind::object;
    std::unordered_map<std::string, std::size_t> index;
    skip_space();
    if (!at_end() && peek() == '}') {
      ++i_;
      return {};
    }
    for (;;) {
      skip_space();
      if (at_end() || peek() != '"') return fault("expected a member name in quotes");
      std::string name;
      if (auto f = string(name)) return f;
      skip_space();
      if (at_end() || peek() != ':') return fault("expected ':' after a member name");
      ++i_;
      skip_space();
      JsonValue member;
      if (auto f = value(member, depth + 1)) return f;
      if (const auto it = index.find(name); it != index.end()) {
        out.members[it->second].value = std::move(member);
      } else {
        index.emplace(name, out.members.size());
        out.members.push_back(JsonMember{std::move(name), std::move(member)});
      }
      skip_space();
      if (at_end()) return fault("unexpected end of input; expected ',' or '}'");
      if (peek() == '}') {
        ++i_;
        return {};
      }
      if (peek() != ',') return fault("expected ',' or '}'");
      ++i_;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

std::string describe(std::string_view text, const Fault& f) {
  std::size_t line = 1, column = 1;
  for (std::size_t k = 0; k < f.at && k < text.size(); ++k) {
    if (text[k] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "syntax error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + f.what;
}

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
  if (!text::is_valid_utf8(text)) return Err{std::string("the text is not valid UTF-8")};
  auto parsed = Reader(text).document();
  if (!parsed) return Err{describe(text, parsed.error())};
  return std::move(*parsed);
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
