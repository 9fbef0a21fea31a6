#include "pins/pins.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "util/fatal.hpp"

namespace sf::pins {

extern const std::string_view embedded_pins;

namespace {

using json = nlohmann::json;

struct Failure {
  std::string message;
};

// Walks the parsed value with the set of key paths that occurred twice in the text.
class Reader {
 public:
  explicit Reader(std::set<std::string> duplicated) : duplicated_(std::move(duplicated)) {}

  const json& member(const json& obj, const std::string& path, const std::string& key, bool optional) {
    const std::string full = path.empty() ? key : path + "." + key;
    if (duplicated_.contains(full)) throw Failure{"duplicate field `" + key + "` at " + full};
    auto it = obj.find(key);
    if (it == obj.end()) {
      if (optional) return null_;
      throw Failure{"missing field `" + key + "` at " + (path.empty() ? "the top level" : path)};
    }
    return *it;
  }

  std::string text(const json& obj, const std::string& path, const std::string& key) {
    const json& v = member(obj, path, key, false);
    if (!v.is_string()) throw Failure{"invalid type at " + join(path, key) + ": expected a string"};
    return v.get<std::string>();
  }

  const json& object(const json& obj, const std::string& path, const std::string& key) {
    const json& v = member(obj, path, key, false);
    if (!v.is_object()) throw Failure{"invalid type at " + join(path, key) + ": expected an object"};
    return v;
  }

  Pinned pinned(const json& v, const std::string& path) {
    return Pinned{text(v, path, "url"), text(v, path, "sha256")};
  }

  std::optional<Pinned> optional_pinned(const json& obj, const std::string& path, const std::string& key) {
    const json& v = member(obj, path, key, true);
    if (v.is_null()) return std::nullopt;
    if (!v.is_object()) throw Failure{"invalid type at " + join(path, key) + ": expected an object"};
    return pinned(v, join(path, key));
  }

  ByArch by_arch(const json& obj, const std::string& key) {
    const json& v = object(obj, "", key);
    return ByArch{optional_pinned(v, key, "aarch64"), optional_pinned(v, key, "x86_64")};
  }

  static std::string join(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
  }

 private:
  std::set<std::string> duplicated_;
  json null_;
};

}  // namespace

Result<Pins, std::string> parse_pins(std::string_view text) {
  // Records every key path that occurs twice within one object; whether that matters depends on
  // whether the key is one the structure knows.
  struct Frame {
    std::set<std::string> keys;
    std::string key;
  };
  std::vector<Frame> frames;
  std::set<std::string> duplicated;
  auto path_of = [&](const std::string& key) {
    std::string p;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) p += frames[i].key + ".";
    return p + key;
  };
  json::parser_callback_t track = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        frames.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        if (!frames.back().keys.insert(key).second) duplicated.insert(path_of(key));
        frames.back().key = key;
        break;
      }
      default:
        break;
    }
    return true;
  };

  json root;
  try {
    root = json::parse(text.begin(), text.end(), track);
  } catch (const json::parse_error& e) {
    return Err(std::string(e.what()));
  }
  if (!root.is_object()) return Err(std::string("invalid type: expected an object at the top level"));
  try {
    Reader r(std::move(duplicated));
    Pins p;
    const json& s = r.object(root, "", "sallowfen");
    p.sallowfen = {r.text(s, "sallowfen", "version"), r.text(s, "sallowfen", "installer"),
                   r.text(s, "sallowfen", "installerSha256")};
    const json& l = r.object(root, "", "lima");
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
