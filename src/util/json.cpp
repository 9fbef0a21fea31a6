#include "util/json.hpp"

#include <charconv>
#include <cstdint>
#include <vector>

#include "util/text.hpp"

namespace sf::json {
namespace {

class Tokenizer {
 public:
  Tokenizer(std::string_view text, const ReadOptions& options, const EventSink& sink)
      : text_(text), options_(options), sink_(sink) {}

  Result<Unit, ParseError> run() {
    if (text_.starts_with("\xEF\xBB\xBF")) return fail("unexpected byte order mark");
    if (const auto nul = text_.find('\0'); nul != std::string_view::npos) {
      seek(nul);
      return Err{ParseError{"a NUL byte at offset " + std::to_string(nul) + " where JSON allows none", here()}};
    }
    skip_white_space();
    if (auto v = value(); !v) return v;
    while (!open_.empty()) {
      skip_white_space();
      const bool object = open_.back() == '{';
      const char close = object ? '}' : ']';
      if (fresh_ && peek() == close) {
        end_container(close);
        continue;
      }
      if (!fresh_) {
        if (peek() == close) {
          end_container(close);
          continue;
        }
        if (peek() != ',') return fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
        advance();
        skip_white_space();
      }
      fresh_ = false;
      if (object) {
        if (peek() != '"') return fail("expected a member name");
        const Position at = here();
        auto name = string();
        if (!name) return Err{std::move(name).error()};
        sink_(Key{std::move(*name)}, at);
        skip_white_space();
        if (peek() != ':') return fail("expected ':'");
        advance();
        skip_white_space();
      }
      if (auto v = value(); !v) return v;
    }
    skip_white_space();
    if (i_ < text_.size()) return fail("unexpected text after the value");
    return Unit{};
  }

 private:
  int peek() const { return i_ < text_.size() ? static_cast<unsigned char>(text_[i_]) : -1; }
  void advance() { ++i_; }
  Position here() const { return {line_, i_ - line_start_ + 1}; }
  void seek(std::size_t to) {
    for (; i_ < to; ++i_) {
      if (text_[i_] == '\n') {
        ++line_;
        line_start_ = i_ + 1;
      }
    }
  }
  void skip_white_space() {
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == '\n') {
        ++line_;
        line_start_ = i_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++i_;
    }
  }

  Err<ParseError> fail(std::string_view what) const {
    if (i_ >= text_.size()) return fail_at(here(), "unexpected end of input; " + std::string(what));
    return fail_at(here(), what);
  }
  static Err<ParseError> fail_at(Position at, std::string_view what) {
    return Err{ParseError{"parse error at line " + std::to_string(at.line) + ", column " + std::to_string(at.column) +
                              ": " + std::string(what),
                          at}};
  }

  void end_container(char close) {
    const Position at = here();
    advance();
    open_.pop_back();
    fresh_ = false;
    if (close == '}')
      sink_(EndObject{}, at);
    else
      sink_(EndArray{}, at);
  }

  Result<Unit, ParseError> value() {
    const Position at = here();
    const int c = peek();
    if (c == '{' || c == '[') {
      if (open_.size() >= options_.max_depth)
        return fail("nesting deeper than " + std::to_string(options_.max_depth) + " levels");
      advance();
      open_.push_back(static_cast<char>(c));
      fresh_ = true;
      if (c == '{')
        sink_(BeginObject{}, at);
      else
        sink_(BeginArray{}, at);
      return Unit{};
    }
    if (c == '"') {
      auto s = string();
      if (!s) return Err{std::move(s).error()};
      sink_(String{std::move(*s)}, at);
      return Unit{};
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(at);
    for (const auto& [word, event] : {std::pair{std::string_view("true"), Event(Boolean{true})},
                                      {std::string_view("false"), Event(Boolean{false})},
                                      {std::string_view("null"), Event(Null{})}}) {
      if (text_.substr(i_, word.size()) == word) {
        i_ += word.size();
        sink_(Event(event), at);
        return Unit{};
      }
    }
    return fail("expected a value");
  }

  bool digits() {
    const std::size_t start = i_;
    while (peek() >= '0' && peek() <= '9') advance();
    return i_ > start;
  }

  Result<Unit, ParseError> number(Position at) {
    const std::size_t start = i_;
    if (peek() == '-') advance();
    if (peek() == '0') {
      advance();
    } else if (!digits()) {
      return fail("expected a digit");
    }
    if (peek() == '.') {
      advance();
      if (!digits()) return fail("expected a digit after '.'");
    }
    if (peek() == 'e' || peek() == 'E') {
      advance();
      if (peek() == '+' || peek() == '-') advance();
      if (!digits()) return fail("expected a digit in the exponent");
    }
    sink_(Number{text_.substr(start, i_ - start)}, at);
    return Unit{};
  }

  // Four hex digits after "\u"; nothing when they are not.
  std::optional<char32_t> hex4() {
    if (i_ + 4 > text_.size()) return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text_.data() + i_, text_.data() + i_ + 4, value, 16);
    if (ec != std::errc{} || end != text_.data() + i_ + 4) return std::nullopt;
    i_ += 4;
    return static_cast<char32_t>(value);
  }

  Result<std::string, ParseError> string() {
    const Position start = here();
    advance();  // the opening quote
    std::string out;
    for (;;) {
      const int c = peek();
      if (c < 0) return fail("expected '\"' to close the string");
      if (c < 0x20) return fail("a control character in a string");
      if (c == '"') {
        advance();
        break;
      }
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        advance();
        continue;
      }
      advance();
      const int e = peek();
      advance();
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto unit = hex4();
          if (!unit) return fail("expected four hexadecimal digits after \\u");
          char32_t code = *unit;
          if (code >= 0xDC00 && code <= 0xDFFF) return fail("a low surrogate escape without its high one");
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (text_.substr(i_, 2) != "\\u") return fail("a high surrogate escape without its low one");
            i_ += 2;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return fail("a high surrogate escape without its low one");
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          }
          text::append_utf8(out, code);
          break;
        }
        default: return fail("an unknown escape in a string");
      }
    }
    if (!text::is_valid_utf8(out)) return fail_at(start, "a string that is not UTF-8");
    return out;
  }

  std::string_view text_;
  const ReadOptions& options_;
  const EventSink& sink_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::vector<char> open_;  // '{' or '[' per open container
  bool fresh_ = false;      // the innermost container has no element yet
};

}  // namespace

std::optional<Value> number_value(std::string_view text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (text.find_first_of(".eE") == std::string_view::npos) {
    if (text.front() == '-') {
      std::int64_t n = 0;
      if (auto [end, ec] = std::from_chars(first, last, n); ec == std::errc{} && end == last) return Value(n);
    } else {
      std::uint64_t n = 0;
      if (auto [end, ec] = std::from_chars(first, last, n); ec == std::errc{} && end == last) return Value(n);
    }
  }
  double d = 0;
  if (auto [end, ec] = std::from_chars(first, last, d); ec == std::errc{} && end == last) return Value(d);
  return std::nullopt;
}

namespace {

// Builds the document from the events.
class Builder {
 public:
  explicit Builder(Document& doc) : doc_(doc) {}

  std::optional<ParseError> error;

  void operator()(Event&& event, Position at) {
    if (error) return;
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, Key>) {
            Frame& f = frames_.back();
            if (!f.keys.insert(e.name).second) doc_.duplicated.insert(join(f.path, e.name));
            f.key = std::move(e.name);
          } else if constexpr (std::is_same_v<E, EndObject> || std::is_same_v<E, EndArray>) {
            frames_.pop_back();
          } else if constexpr (std::is_same_v<E, BeginObject> || std::is_same_v<E, BeginArray>) {
            std::string path = child_path();
            Value* node = place(std::is_same_v<E, BeginObject> ? Value::object() : Value::array());
            frames_.push_back(Frame{node, std::move(path), {}, {}, 0});
          } else if constexpr (std::is_same_v<E, Number>) {
            auto v = number_value(e.text);
            if (!v) {
              error = ParseError{"parse error at line " + std::to_string(at.line) + ", column " +
                                     std::to_string(at.column) + ": number out of range: " + std::string(e.text),
                                 at};
              return;
            }
            child_path();
            place(std::move(*v));
          } else {
            child_path();
            if constexpr (std::is_same_v<E, String>) place(Value(std::move(e.value)));
            if constexpr (std::is_same_v<E, Boolean>) place(Value(e.value));
            if constexpr (std::is_same_v<E, Null>) place(Value(nullptr));
          }
        },
        event);
  }

 private:
  struct Frame {
    Value* node;
    std::string path;
    std::set<std::string> keys;
    std::string key;
    std::size_t index;
  };

  static std::string join(const std::string& path, std::string_view name) {
    return path.empty() ? std::string(name) : path + "." + std::string(name);
  }

  // The path of the value about to be placed; counts array elements.
  std::string child_path() {
    if (frames_.empty()) return {};
    Frame& f = frames_.back();
    if (f.node->is_object()) return join(f.path, f.key);
    return join(f.path, std::to_string(f.index++));
  }

  // Open containers are always the last element of their parent, and a parent gains nothing
  // while its child is open, so the frames' pointers stay valid.
  Value* place(Value v) {
    if (frames_.empty()) {
      doc_.value = std::move(v);
      return &doc_.value;
    }
    Value& parent = *frames_.back().node;
    if (parent.is_object()) {
      Value& slot = parent[frames_.back().key];
      slot = std::move(v);
      return &slot;
    }
    parent.push_back(std::move(v));
    return &parent.back();
  }

  Document& doc_;
  std::vector<Frame> frames_;
};

}  // namespace

Result<Unit, ParseError> read_events(std::string_view text, const ReadOptions& options, const EventSink& on_event) {
  return Tokenizer(text, options, on_event).run();
}

Result<Document, ParseError> parse(std::string_view text, const ReadOptions& options) {
  Document doc;
  Builder builder(doc);
  auto read = read_events(text, options, [&builder](Event&& e, Position at) { builder(std::move(e), at); });
  if (!read) return Err{std::move(read).error()};
  if (builder.error) return Err{std::move(*builder.error)};
  return doc;
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "boolean `" + v.dump() + "`";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Value::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Value::value_t::string: return "string " + v.dump(-1, ' ', false, Value::error_handler_t::replace);
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "a value";
  }
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

}  // namespace sf::json
