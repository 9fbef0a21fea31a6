// Reading the commands' arguments with the strict reader (util/json.hpp). A known key that occurs
// twice is an error rather than the last one silently winning, so that what was checked is what
// gets sent.
#include "api/api.hpp"
#include "api/decode.hpp"
#include "util/json.hpp"

namespace sf::api {
namespace {

using json = sf::json::Value;

struct Failure {
  std::string message;
};

template <class T>
T checked(Result<T, std::string> r) {
  if (!r) throw Failure{std::move(r).error()};
  return std::move(*r);
}

// The fields of one object of a parsed text, whose path there is `path`. The texts read are moved
// out of the object: a request's body may be tens of MiB.
struct Fields {
  const sf::json::Duplicates& duplicated;
  std::string path;

  // The member, or nullptr when it is absent.
  json* member(json& obj, std::string_view key) const {
    checked(sf::json::field(duplicated, obj, path, key));
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  }
  json& required(json& obj, std::string_view key) const {
    json* v = member(obj, key);
    if (v == nullptr) throw Failure{sf::json::missing_field(key)};
    return *v;
  }
};

std::string take_text(json& v) {
  if (!v.is_string()) checked(sf::json::read_string(v));  // the reader's text for what it is instead
  return std::move(v.get_ref<std::string&>());
}

Headers read_headers(json& v) {
  checked(sf::json::read_array(v, "a sequence"));
  Headers out;
  out.reserve(v.size());
  for (json& pair : v) {
    checked(sf::json::read_array(pair, "a tuple of size 2"));
    if (pair.size() != 2)
      throw Failure{"invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2"};
    out.emplace_back(take_text(pair[0]), take_text(pair[1]));
  }
  return out;
}

ApiRequest read_request(json& v, const Fields& f) {
  checked(sf::json::read_object(v, "struct ApiRequest"));
  ApiRequest req;
  req.id = checked(sf::json::read_u64(f.required(v, "id"), "u64"));
  req.method = take_text(f.required(v, "method"));
  req.url = take_text(f.required(v, "url"));
  req.headers = read_headers(f.required(v, "headers"));
  if (json* body = f.member(v, "body"); body != nullptr && !body->is_null()) req.body = take_text(*body);
  return req;
}

// The member `key` of the argument object, read with `read`.
template <class T, class F>
Result<T, std::string> argument(std::string_view args_json, const std::string& key, std::string_view command, F read) {
  auto parsed = sf::json::parse(args_json);
  if (!parsed) return Err{sf::json::invalid_args(key, command, parsed.error().message)};
  try {
    checked(sf::json::read_object(parsed->value, "a map of arguments"));
    json* v = Fields{parsed->duplicated, ""}.member(parsed->value, key);
    if (v == nullptr) throw Failure{"command " + std::string(command) + " missing required key " + key};
    return read(*v, Fields{parsed->duplicated, key});
  } catch (const Failure& f) {
    return Err{sf::json::invalid_args(key, command, f.message)};
  }
}

}  // namespace

Result<ApiRequest, std::string> decode_api_request(std::string_view text) {
  auto parsed = sf::json::parse(text);
  if (!parsed) return Err{std::move(parsed).error().message};
  try {
    return read_request(parsed->value, Fields{parsed->duplicated, ""});
  } catch (const Failure& f) {
    return Err{f.message};
  }
}

Result<ApiRequest, std::string> take_fetch_request(nlohmann::ordered_json& request) {
  // The bridge's reader has already kept one value of each name.
  static const sf::json::Duplicates none;
  try {
    return read_request(request, Fields{none, "request"});
  } catch (const Failure& f) {
    return Err{sf::json::invalid_args("request", "api_fetch", f.message)};
  }
}

Result<ApiRequest, std::string> decode_fetch_args(std::string_view args_json) {
  return argument<ApiRequest>(args_json, "request", "api_fetch", read_request);
}

Result<std::uint64_t, std::string> decode_abort_args(std::string_view args_json) {
  return argument<std::uint64_t>(args_json, "id", "api_abort", [](const json& v, const Fields&) {
    return checked(sf::json::read_u64(v, "u64"));
  });
}

}  // namespace sf::api
