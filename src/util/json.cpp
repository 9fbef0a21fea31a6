/*
 * Reads JSON text strictly, either as a stream of events or as a tree of values, and words the
 * errors met when reading values. The Tokenizer walks the text once, keeping open containers on a
 * stack instead of recursing, and hands each token with its line and column to a sink that may
 * stop the read or skip a container. read_events exposes it directly; parse feeds it through build
 * with ValueTree, which writes members straight onto nlohmann's ordered member vector. Duplicates
 * keeps repeated member names as a tree of parent links, so field refuses a dotted path that
 * appeared twice before looking the name up.
 */
#include "util/json.hpp"

#include <charconv>
#include <cstdint>
#include <vector>

#include "util/json_tree.hpp"
#include "util/text.hpp"

namespace sf::json {
namespace {

// Nesting costs memory, not call stack: value() only opens a container, and run() reads its
// elements in later passes of one loop.
class Tokenizer {
 public:
  // Holds references to the options and sink, so both must outlive the read.
  Tokenizer(std::string_view text, const ReadOptions& options, const EventSink& sink)
      : text_(text), options_(options), sink_(sink) {}

  // Reads one value, then, while containers are open, one element per pass: a closing bracket ends
  // the container, otherwise a comma must follow any earlier element, an object member needs a
  // name and a colon, then comes the value.
  Result<Unit, ParseError> run() {
    if (text_.starts_with("\xEF\xBB\xBF")) return fail("unexpected byte order mark");
    // The whole text is searched first, so a NUL is reported even past where a stop would end the
    // read; seek brings line and column to it.
    if (const auto nul = text_.find('\0'); nul != std::string_view::npos) {
      seek(nul);
      return Err{ParseError{"a NUL byte at offset " + std::to_string(nul) + " where JSON allows none", here()}};
    }
    skip_white_space();
    if (auto v = value(); !v) return v;
    while (!open_.empty() && !stopped_) {
      skip_white_space();
      const bool object = open_.back() == '{';
      const char close = object ? '}' : ']';
      // An empty container such as "[]" closes straight after its opening bracket.
      if (fresh_ && peek() == close) {
        end_container(close);
        continue;
      }
      // After a comma the element is required: "[1,]" fails in value() with "expected a value",
      // and "{\"a\":1,}" with "expected a member name".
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
        // The key's position is that of its opening quote.
        if (!emit(Key{std::move(*name)}, at)) break;
        skip_white_space();
        if (peek() != ':') return fail("expected ':'");
        advance();
        skip_white_space();
      }
      if (auto v = value(); !v) return v;
    }
    // A stopped read leaves the rest of the text unchecked.
    if (stopped_) return Unit{};
    skip_white_space();
    if (i_ < text_.size()) return fail("unexpected text after the value");
    return Unit{};
  }

 private:
  // Returns -1 past the end so no character test matches, and bytes as unsigned so a UTF-8 byte
  // above 0x7F is never taken for a control character.
  int peek() const { return i_ < text_.size() ? static_cast<unsigned char>(text_[i_]) : -1; }
  // Neither the string's end, an escape nor a control character.
  static bool plain_in_string(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u != '"' && u != '\\';
  }
  void advance() { ++i_; }
  // Columns are 1-based byte counts from the line's start, not character counts.
  Position here() const { return {line_, i_ - line_start_ + 1}; }
  // Moves only forward, counting the newlines passed so line and column stay right.
  void seek(std::size_t to) {
    for (; i_ < to; ++i_) {
      if (text_[i_] == '\n') {
        ++line_;
        line_start_ = i_ + 1;
      }
    }
  }
  // Only the four JSON white space characters; a lone '\r' does not start a new line.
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

  // At the end of input the message says so: "[1," gives "unexpected end of input; expected a
  // value".
  Err<ParseError> fail(std::string_view what) const {
    if (i_ >= text_.size()) return fail_at(here(), "unexpected end of input; " + std::string(what));
    return fail_at(here(), what);
  }
  static Err<ParseError> fail_at(Position at, std::string_view what) { return Err{parse_error(at, what)}; }

  // Hands the event out unless a skip holds it back; false once the sink has stopped the read.
  bool emit(Event&& event, Position at) {
    // While skipping, every event is swallowed and the read goes on.
    if (skip_level_ != 0) return true;
    const Flow flow = sink_(std::move(event), at);
    if (flow.kind == Flow::stop) stopped_ = true;
    if (flow.kind == Flow::skip) skip_level_ = flow.level;
    return !stopped_;
  }

  // The position is taken before advancing so the end event points at the bracket; the level is
  // the depth counting the container that closes.
  void end_container(char close) {
    const Position at = here();
    advance();
    const std::size_t level = open_.size();
    open_.pop_back();
    fresh_ = false;
    // The skipped container's end event is withheld as well, so a sink that asks to skip on its
    // begin event hears nothing more of it.
    if (level == skip_level_) {
      skip_level_ = 0;
      return;
    }
    if (close == '}')
      emit(EndObject{}, at);
    else
      emit(EndArray{}, at);
  }

  Result<Unit, ParseError> value() {
    const Position at = here();
    const int c = peek();
    if (c == '{' || c == '[') {
      // The check comes before the push: with a max_depth of 2, "[[[" fails at the third bracket,
      // and a max_depth of 0 refuses every container.
      if (open_.size() >= options_.max_depth)
        return fail("nesting deeper than " + std::to_string(options_.max_depth) + " levels");
      advance();
      open_.push_back(static_cast<char>(c));
      fresh_ = true;
      // The sink's answer is kept in stopped_ and skip_level_, which run() checks on its next
      // pass.
      if (c == '{')
        emit(BeginObject{}, at);
      else
        emit(BeginArray{}, at);
      return Unit{};
    }
    if (c == '"') {
      auto s = string();
      if (!s) return Err{std::move(s).error()};
      emit(String{std::move(*s)}, at);
      return Unit{};
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(at);
    // Only a prefix is matched, so "truex" reads true and then fails on the 'x' as unexpected text
    // or a missing comma.
    for (const auto& [word, event] : {std::pair{std::string_view("true"), Event(Boolean{true})},
                                      {std::string_view("false"), Event(Boolean{false})},
                                      {std::string_view("null"), Event(Null{})}}) {
      if (text_.substr(i_, word.size()) == word) {
        i_ += word.size();
        // The list's elements are const, so the event is copied out.
        emit(Event(event), at);
        return Unit{};
      }
    }
    return fail("expected a value");
  }

  // True only when at least one digit was read.
  bool digits() {
    const std::size_t start = i_;
    while (peek() >= '0' && peek() <= '9') advance();
    return i_ > start;
  }

  // JSON's number grammar: a lone '0' or a digit run not starting with 0, an optional fraction, an
  // optional exponent; "01" reads 0 and then fails on the '1'. The raw text is emitted, and
  // number_value converts it.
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
    emit(Number{text_.substr(start, i_ - start)}, at);
    return Unit{};
  }

  // Four hex digits after "\u"; nothing when they are not.
  std::optional<char32_t> hex4() {
    if (i_ + 4 > text_.size()) return std::nullopt;
    unsigned value = 0;
    // Both letter cases are accepted; checking the end refuses a group such as "12g4", where
    // parsing stops early.
    const auto [end, ec] = std::from_chars(text_.data() + i_, text_.data() + i_ + 4, value, 16);
    if (ec != std::errc{} || end != text_.data() + i_ + 4) return std::nullopt;
    i_ += 4;
    return static_cast<char32_t>(value);
  }

  // Decodes from the opening quote to the closing one; the result holds bytes, not code points.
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
        // The whole run of plain characters at once: a large text (a request's body) is one run.
        std::size_t end = i_ + 1;
        while (end < text_.size() && plain_in_string(text_[end])) ++end;
        out.append(text_.substr(i_, end - i_));
        i_ = end;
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
          // A low surrogate may only follow a high one.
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
    // Raw bytes copied by the plain runs are checked here, once over the whole string; the error
    // points at the opening quote since the bad byte's offset is not kept.
    if (!text::is_valid_utf8(out)) return fail_at(start, "a string that is not UTF-8");
    return out;
  }

  // A view: the caller's text must outlive the read.
  std::string_view text_;
  const ReadOptions& options_;
  const EventSink& sink_;
  std::size_t i_ = 0;
  // Line numbers start at 1.
  std::size_t line_ = 1;
  // The offset of the current line's first byte, from which here() counts columns.
  std::size_t line_start_ = 0;
  std::vector<char> open_;      // '{' or '[' per open container
  bool fresh_ = false;          // the innermost container has no element yet
  std::size_t skip_level_ = 0;  // the level of the container being skipped, or 0
  // Set once the sink returns stop and never cleared.
  bool stopped_ = false;
};

}  // namespace

// Integer text without a fraction or exponent becomes int64 when negative and uint64 otherwise;
// one out of range falls back to double, so 18446744073709551616 becomes 1.8446744073709552e19.
// Text out of double's range, such as "1e400", gives nothing. The text must not be empty.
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

// nlohmann's values for the one tree builder.
struct ValueTree {
  using Node = Value;
  using Members = Value::object_t::Container;  // an ordered object is a vector of its members

  // An event that is none of the three is taken as Null.
  static std::optional<Node> leaf(Event&& e) {
    if (auto* n = std::get_if<Number>(&e)) return number_value(n->text);
    if (auto* s = std::get_if<String>(&e)) return Value(std::move(s->value));
    if (auto* b = std::get_if<Boolean>(&e)) return Value(b->value);
    return Value(nullptr);
  }
  static Node container(bool object) { return object ? Value::object() : Value::array(); }
  // Returns the element as stored in the array, not the moved-from argument.
  static Node& append(Node& array, Node&& v) {
    array.push_back(std::move(v));
    return array.back();
  }
  // Straight onto the member vector: the object's own insert looks for the name first, which
  // made a wide object cost the square of its width.
  static Node& add(Node& object, std::string name, Node&& v) {
    Members& members = object.get_ref<Value::object_t&>();
    members.emplace_back(std::move(name), std::move(v));
    return members.back().second;
  }
  // place is a position in the member vector and must be in range.
  static Node& at(Node& object, std::size_t place) {
    Members& members = object.get_ref<Value::object_t&>();
    return members[place].second;
  }
  // Rebuilds the object without every member whose name is listed, repeats included, keeping the
  // others in their order.
  static void drop(Node& object, const std::set<std::string, std::less<>>& names) {
    Value kept = Value::object();
    Members& into = kept.get_ref<Value::object_t&>();
    for (auto& [name, v] : object.get_ref<Value::object_t&>())
      if (!names.contains(name)) into.emplace_back(name, std::move(v));
    object = std::move(kept);
  }
};

}  // namespace

ParseError parse_error(Position at, std::string_view what) {
  return ParseError{"parse error at line " + std::to_string(at.line) + ", column " + std::to_string(at.column) +
                        ": " + std::string(what),
                    at};
}

// The sink sees events in document order, each with the position of its first character.
Result<Unit, ParseError> read_events(std::string_view text, const ReadOptions& options, const EventSink& on_event) {
  return Tokenizer(text, options, on_event).run();
}

Result<Document, ParseError> parse(std::string_view text, const ReadOptions& options, std::string_view prunable) {
  return build<ValueTree>(text, options, prunable);
}

// Names a value's kind for error texts; a string is quoted with JSON escapes, and bytes that are
// not UTF-8 are replaced rather than thrown on.
std::string describe(const Value& v, IntegerWording integers) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "boolean `" + v.dump() + "`";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return integers == IntegerWording::with_value ? "integer `" + v.dump() + "`" : "integer";
    case Value::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Value::value_t::string: return "string " + v.dump(-1, ' ', false, Value::error_handler_t::replace);
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "a value";
  }
}

// For example "invalid type: integer `5`, expected a string".
std::string invalid_type(const Value& v, std::string_view expected, IntegerWording integers) {
  return "invalid type: " + describe(v, integers) + ", expected " + std::string(expected);
}

Result<std::string, std::string> read_string(const Value& v, std::string_view expected, IntegerWording integers) {
  if (!v.is_string()) return Err{invalid_type(v, expected, integers)};
  return v.get<std::string>();
}

// A float such as 5.0 is an invalid type; a negative integer is an invalid value, worded with
// describe's default instead of the caller's.
Result<std::uint64_t, std::string> read_u64(const Value& v, std::string_view expected, IntegerWording integers) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (!v.is_number_integer()) return Err{invalid_type(v, expected, integers)};
  // nlohmann keeps a non-negative integer unsigned, but one built by hand may be signed.
  if (v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return Err{"invalid value: " + describe(v) + ", expected " + std::string(expected)};
}

Result<const Value*, std::string> read_object(const Value& v, std::string_view expected, IntegerWording integers) {
  if (!v.is_object()) return Err{invalid_type(v, expected, integers)};
  return &v;
}

Result<const Value*, std::string> read_array(const Value& v, std::string_view expected) {
  if (!v.is_array()) return Err{invalid_type(v, expected)};
  return &v;
}

// A node is its position in nodes_; entries are only appended, so every handle stays valid.
Duplicates::Node Duplicates::below(Node parent, std::string name) {
  nodes_.push_back(Name{parent, std::move(name)});
  return nodes_.size() - 1;
}

// A repeated name becomes its own node, flagged as recorded, under its parent.
void Duplicates::record(Node parent, std::string name) {
  nodes_.push_back(Name{parent, std::move(name), true});
  ++recorded_;
}

// From the node up, each name must end what is left of `path`, after a dot unless the path above
// it joins to "" (join).
bool Duplicates::joins_to(Node node, std::string_view path) const {
  for (;;) {
    const Name& n = nodes_[node];
    if (!path.ends_with(n.name)) return false;
    path.remove_suffix(n.name.size());
    if (path.empty()) {
      for (Node up = n.parent; up != top; up = nodes_[up].parent)
        if (!nodes_[up].name.empty()) return false;
      return true;
    }
    // A path of "." alone would need a leading dot, which join never writes.
    if (n.parent == top || path.back() != '.' || path.size() == 1) return false;
    path.remove_suffix(1);
    node = n.parent;
  }
}

// Each query walks every node, so its cost grows with the number of names kept.
bool Duplicates::contains(std::string_view path) const {
  if (empty()) return false;
  for (Node node = top + 1; node < nodes_.size(); ++node)
    if (nodes_[node].recorded && joins_to(node, path)) return true;
  return false;
}

// Each recorded name's path is rebuilt by walking to the top and joining from the outermost name;
// the set drops repeats and sorts.
std::set<std::string> Duplicates::paths() const {
  std::set<std::string> out;
  for (Node node = top + 1; node < nodes_.size(); ++node) {
    if (!nodes_[node].recorded) continue;
    std::vector<std::string_view> names;
    for (Node up = node; up != top; up = nodes_[up].parent) names.push_back(nodes_[up].name);
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path = join(path, *it);
    out.insert(std::move(path));
  }
  return out;
}

// join("", "a") is "a"; join("a", "b") is "a.b".
std::string join(std::string_view path, std::string_view name) {
  return path.empty() ? std::string(name) : std::string(path) + "." + std::string(name);
}

Result<const Value*, std::string> field(const Document& doc, const Value& object, std::string_view path,
                                        std::string_view name) {
  return field(doc.duplicated, object, path, name);
}

// The duplicate check comes first, so a repeated name fails even though the member exists; an
// absent member is nullptr, not an error, leaving missing_field to the caller.
Result<const Value*, std::string> field(const Duplicates& duplicated, const Value& object, std::string_view path,
                                        std::string_view name) {
  if (duplicated.contains(join(path, name)))
    return Err{"duplicate field `" + std::string(name) + "`"};
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

// For example "invalid args `k` for command `run`: missing field `x`".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

}  // namespace sf::json
