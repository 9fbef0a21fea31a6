// Reading the commands' arguments with the strict reader (util/json.hpp). A known key that occurs
// twice is an error rather than the last one silently winning, so that what was checked is what
// gets sent.
#include <set>

#include "api/api.hpp"
#include "api/decode.hpp"
#include "util/json.hpp"

namespace sf::api {
namespace {

using json = sf::json::Value;

struct Failure {
  std::string message;
};

Result<sf::json::Document, std::string> parse(std::string_view text) {
  auto parsed = sf::json::parse(text);
  if (!parsed) return Err{std::move(parsed).error().message};
  return std::move(*parsed);
}

[[noreturn]] void wrong_type(const json& v, std::string_view expected) {
  throw Failure{sf::json::invalid_type(v, expected)};
}

class Reader {
 public:
  Reader(const sf::json::Document& parsed, std::string prefix)
      : duplicated_(parsed.duplicated), prefix_(std::move(prefix)) {}

  // The member, or nullptr when it is absent.
  const json* member(const json& obj, const std::string& key) const {
    if (duplicated_.contains(prefix_ + key)) throw Failure{"duplicate field `" + key + "`"};
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  }

  const json& required(const json& obj, const std::string& key) const {
    const json* v = member(obj, key);
    if (v == nullptr) throw Failure{"missing field `" + key + "`"};
    return *v;
  }

 private:
  const std::set<std::string>& duplicated_;
  std::string prefix_;
};

std::uint64_t read_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    if (v.get<std::int64_t>() < 0) throw Failure{"invalid value: " + sf::json::describe(v) + ", expected u64"};
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  wrong_type(v, "u64");
}

std::string read_text(const json& v) {
  if (!v.is_string()) wrong_type(v, "a string");
  return v.get<std::string>();
}

Headers read_headers(const json& v) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  Headers out;
  out.reserve(v.size());
  for (const json& pair : v) {
    if (!pair.is_array()) wrong_type(pair, "a tuple of size 2");
    if (pair.size() != 2)
      throw Failure{"invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2"};
    out.emplace_back(read_text(pair[0]), read_text(pair[1]));
  }
  return out;
}

ApiRequest read_request(const json& v, const Reader& r) {
  if (!v.is_object()) wrong_type(v, "struct ApiRequest");
  ApiRequest req;
  req.id = read_u64(r.required(v, "id"));
  req.method = read_text(r.required(v, "method"));
  req.url = read_text(r.required(v, "url"));
  req.headers = read_headers(r.required(v, "headers"));
  if (const json* body = r.member(v, "body"); body != nullptr && !body->is_null()) req.body = read_text(*body);
  return req;
}

std::string invalid_args(std::string_view key, std::string_view command, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason;
}

// The member `key` of the argument object, read with `read`.
template <class T, class F>
Result<T, std::string> argument(std::string_view args_json, const std::string& key, std::string_view command, F read) {
  auto parsed = parse(args_json);
  if (!parsed) return Err{invalid_args(key, command, parsed.error())};
  try {
    if (!parsed->value.is_object()) wrong_type(parsed->value, "a map of arguments");
    Reader top(*parsed, "");
    const json* v = top.member(parsed->value, key);
    if (v == nullptr) throw Failure{"command " + std::string(command) + " missing required key " + key};
    return read(*v, Reader(*parsed, key + "."));
  } catch (const Failure& f) {
    return Err{invalid_args(key, command, f.message)};
  }
}

}  // namespace

Result<ApiRequest, std::string> decode_api_request(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return Err{parsed.error()};
  try {
    return read_request(parsed->value, Reader(*parsed, ""));
  } catch (const Failure& f) {
    return Err{f.message};
  }
}

Result<ApiRequest, std::string> decode_fetch_args(std::string_view args_json) {
  return argument<ApiRequest>(args_json, "request", "api_fetch", read_request);
}

Result<std::uint64_t, std::string> decode_abort_args(std::string_view args_json) {
  return argument<std::uint64_t>(args_json, "id", "api_abort",
                                 [](const json& v, const Reader&) { return read_u64(v); });
}

}  // namespace sf::api
