#include "pins/pins.hpp"

#include <set>

#include "util/fatal.hpp"
#include "util/json.hpp"

namespace sf::pins {

extern const std::string_view embedded_pins;

namespace {

using Value = json::Value;

struct Failure {
  std::string message;
};

// Walks the parsed value with the set of key paths that occurred twice in the text.
class Reader {
 public:
  explicit Reader(std::set<std::string> duplicated) : duplicated_(std::move(duplicated)) {}

  const Value& member(const Value& obj, const std::string& path, const std::string& key, bool optional) {
    const std::string full = path.empty() ? key : path + "." + key;
    if (duplicated_.contains(full)) throw Failure{"duplicate field `" + key + "` at " + full};
    auto it = obj.find(key);
    if (it == obj.end()) {
      if (optional) return null_;
      throw Failure{"missing field `" + key + "` at " + (path.empty() ? "the top level" : path)};
    }
    return *it;
  }

  std::string text(const Value& obj, const std::string& path, const std::string& key) {
    const Value& v = member(obj, path, key, false);
    if (!v.is_string()) throw Failure{json::invalid_type(v, "a string") + " at " + join(path, key)};
    return v.get<std::string>();
  }

  const Value& object(const Value& obj, const std::string& path, const std::string& key) {
    const Value& v = member(obj, path, key, false);
    if (!v.is_object()) throw Failure{json::invalid_type(v, "an object") + " at " + join(path, key)};
    return v;
  }

  Pinned pinned(const Value& v, const std::string& path) {
    return Pinned{text(v, path, "url"), text(v, path, "sha256")};
  }

  std::optional<Pinned> optional_pinned(const Value& obj, const std::string& path, const std::string& key) {
    const Value& v = member(obj, path, key, true);
    if (v.is_null()) return std::nullopt;
    if (!v.is_object()) throw Failure{json::invalid_type(v, "an object") + " at " + join(path, key)};
    return pinned(v, join(path, key));
  }

  ByArch by_arch(const Value& obj, const std::string& key) {
    const Value& v = object(obj, "", key);
    return ByArch{optional_pinned(v, key, "aarch64"), optional_pinned(v, key, "x86_64")};
  }

  static std::string join(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
  }

 private:
  std::set<std::string> duplicated_;
  Value null_;
};

}  // namespace

Result<Pins, std::string> parse_pins(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return Err(std::move(parsed).error().message);
  const Value& root = parsed->value;
  if (!root.is_object()) return Err(json::invalid_type(root, "an object") + " at the top level");
  try {
    Reader r(std::move(parsed->duplicated));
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
