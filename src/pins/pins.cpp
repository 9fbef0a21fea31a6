/*
 * Turns the pins JSON into a Pins value. A Reader walks the parsed document and throws a Failure
 * naming the place of the first problem, which parse_pins catches and returns as its error text.
 * pins() parses the compiled-in text once and stops the program when it fails. for_this_arch picks
 * an entry by the processor chosen at compile time.
 */
#include "pins/pins.hpp"

#include "util/fatal.hpp"
#include "util/json.hpp"

namespace sf::pins {

extern const std::string_view embedded_pins;

namespace {

using Value = json::Value;

struct Failure {
  std::string message;
};

// Walks the parsed document; every error names the place.
class Reader {
 public:
  explicit Reader(const json::Document& doc) : doc_(doc) {}

  // json::field either fails, gives a null pointer for an absent key, or points at the value. An
  // absent optional key yields the member null_, which optional_pinned then tests with is_null.
  const Value& member(const Value& obj, const std::string& path, const std::string& key, bool optional) {
    auto v = json::field(doc_, obj, path, key);
    if (!v) throw Failure{v.error() + " at " + json::join(path, key)};
    if (*v != nullptr) return **v;
    if (optional) return null_;
    // An empty path means the key was looked for in the root object.
    throw Failure{json::missing_field(key) + " at " + (path.empty() ? "the top level" : path)};
  }

  std::string text(const Value& obj, const std::string& path, const std::string& key) {
    return at(json::read_string(member(obj, path, key, false)), path, key);
  }

  const Value& object(const Value& obj, const std::string& path, const std::string& key) {
    return *at(json::read_object(member(obj, path, key, false), "an object"), path, key);
  }

  Pinned pinned(const Value& v, const std::string& path) {
    return Pinned{text(v, path, "url"), text(v, path, "sha256")};
  }

  std::optional<Pinned> optional_pinned(const Value& obj, const std::string& path, const std::string& key) {
    const Value& v = member(obj, path, key, true);
    if (v.is_null()) return std::nullopt;
    // The path handed down is json::join(path, key), so an error inside, for example in "url" of
    // "guest" → "aarch64", names the whole way to it.
    return pinned(*at(json::read_object(v, "an object"), path, key), json::join(path, key));
  }

  // The object under `key` must be present; each processor entry in it may be absent and then
  // stays nullopt.
  ByArch by_arch(const Value& obj, const std::string& key) {
    const Value& v = object(obj, "", key);
    return ByArch{optional_pinned(v, key, "aarch64"), optional_pinned(v, key, "x86_64")};
  }

 private:
  // The value read, or a failure that says where.
  template <class T>
  static T at(Result<T, std::string> r, const std::string& path, const std::string& key) {
    if (!r) throw Failure{std::move(r).error() + " at " + json::join(path, key)};
    return std::move(*r);
  }

  const json::Document& doc_;
  Value null_;
};

}  // namespace

Result<Pins, std::string> parse_pins(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return Err(std::move(parsed).error().message);
  const Value& root = parsed->value;
  if (!root.is_object()) return Err(json::invalid_type(root, "an object") + " at the top level");
  // The Reader throws on the first problem, so one catch turns every failure into the returned
  // error.
  try {
    Reader r(*parsed);
    Pins p;
    const Value& s = r.object(root, "", "sallowfen");
    p.sallowfen = {r.text(s, "sallowfen", "version"), r.text(s, "sallowfen", "installer"),
                   r.text(s, "sallowfen", "installerSha256")};
    const Value& l = r.object(root, "", "lima");
    p.lima.version = r.text(l, "lima", "version");
    p.lima.darwin_aarch64 = r.pinned(r.object(l, "lima", "darwin-aarch64"), "lima.darwin-aarch64");
    p.lima.darwin_x86_64 = r.pinned(r.object(l, "lima", "darwin-x86_64"), "lima.darwin-x86_64");
    p.guest = r.by_arch(root, "guest");
    p.wsl = r.by_arch(root, "wsl");
    return p;
  } catch (const Failure& f) {
    return Err(f.message);
  }
}

const Pins& pins() {
  // A function-local static parses once, also when several threads ask first at the same time.
  static const Pins parsed = [] {
    auto r = parse_pins(embedded_pins);
    // A bad compiled-in text is a build fault with no recovery, so the program stops rather than
    // returning.
    if (!r) fatal("pins.json is valid: " + r.error());
    return std::move(r).value();
  }();
  return parsed;
}

const std::optional<Pinned>& for_this_arch(const ByArch& by_arch) {
#if defined(__aarch64__) || defined(_M_ARM64)
  return by_arch.aarch64;
#else
  return by_arch.x86_64;
#endif
}

}  // namespace sf::pins
