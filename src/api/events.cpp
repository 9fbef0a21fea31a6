#include <nlohmann/json.hpp>

#include "api/api.hpp"

namespace sf::api {
namespace {

using json = nlohmann::ordered_json;

// Header names and error texts come from the network; bytes that are not UTF-8 must not make the
// message unsendable.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

struct ToJson {
  std::string operator()(const HeadEvent& e) const {
    json headers = json::array();
    for (const auto& [name, value] : e.headers) headers.push_back(json::array({name, value}));
    return dump(json{{"kind", "head"}, {"status", e.status}, {"headers", std::move(headers)}});
  }
  // The body's pieces are the bulk of the traffic: written directly, without a JSON value.
  std::string operator()(const ChunkEvent& e) const {
    static constexpr std::string_view open = R"({"kind":"chunk","data":")";
    static constexpr std::string_view close = R"("})";
    std::string out;
    out.reserve(open.size() + (e.bytes.size() + 2) / 3 * 4 + close.size());
    out.append(open);
    append_base64(out, e.bytes);
    out.append(close);
    return out;
  }
  std::string operator()(const EndEvent&) const { return R"({"kind":"end"})"; }
  std::string operator()(const ErrorEvent& e) const { return dump(json{{"kind", "error"}, {"message", e.message}}); }
};

}  // namespace

std::string to_json(const ApiEvent& event) { return std::visit(ToJson{}, event); }

}  // namespace sf::api
