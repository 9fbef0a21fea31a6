/*
 * Checks how the page's API request (id, method, url, headers and an optional body) is decoded,
 * and the JSON written for the response events. decode_api_request reads raw text.
 * decode_fetch_args and decode_abort_args read a command's argument object and put the argument
 * and command name before the decoder's text. take_fetch_request reads a request the bridge has
 * already parsed and takes its body without a copy. Every refusal is checked against its exact
 * text, so any change of wording fails here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/api.hpp"
#include "api/decode.hpp"

namespace {

using namespace sf::api;

// The keys come in an unusual order next to an unknown key, so the decoder must match fields by
// name and skip keys it does not know. The method is kept as written, in lower case.
TEST(ApiRequest, ReadsTheFiveFieldsAndIgnoresOthers) {
  auto r = decode_api_request(
      R"({"extra": [1], "headers": [["a", "1"], ["a", "2"]], "url": "http://h/v1/x", "method": "get",
          "id": 18446744073709551615, "body": "Zg=="})");
  ASSERT_TRUE(r) << r.error();
  // The largest 64-bit unsigned value, 2^64 − 1, must come back exact, so the id cannot pass
  // through a double.
  EXPECT_EQ(r->id, 18446744073709551615ULL);
  EXPECT_EQ(r->method, "get");
  EXPECT_EQ(r->url, "http://h/v1/x");
  // A name given twice stays as two pairs in their order, so Headers is a list and not a map.
  EXPECT_EQ(r->headers, (Headers{{"a", "1"}, {"a", "2"}}));
  EXPECT_EQ(r->body, "Zg==");

  // An explicit null and a missing key both leave body empty.
  for (const char* body : {R"(, "body": null)", ""}) {
    auto plain =
        decode_api_request(std::string(R"({"id": 0, "method": "GET", "url": "u", "headers": [])") + body + "}");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_FALSE(plain->body.has_value());
  }
}

TEST(ApiRequest, RefusesWhatDoesNotFit) {
  const std::string rest = R"("method": "GET", "url": "u", "headers": [])";
  struct Case {
    std::string json;
    std::string error;
  };
  // Each case breaks one rule of an otherwise valid request. A number with a decimal point is
  // refused even when it is whole, as 1.0 shows. 2^64, one past the largest id, is read as a
  // floating point value and shown as 1.8446744073709552e+19. A repeated key is refused rather
  // than letting one copy win, and an array in place of the object is refused.
  const Case cases[] = {
      {R"({"method": "GET", "url": "u", "headers": []})", "missing field `id`"},
      {R"({"id": 1, "url": "u", "headers": []})", "missing field `method`"},
      {R"({"id": 1, "method": "GET", "url": "u"})", "missing field `headers`"},
      {R"({"id": -1, )" + rest + "}", "invalid value: integer `-1`, expected u64"},
      {R"({"id": 1.5, )" + rest + "}", "invalid type: floating point `1.5`, expected u64"},
      {R"({"id": 1.0, )" + rest + "}", "invalid type: floating point `1.0`, expected u64"},
      {R"({"id": 18446744073709551616, )" + rest + "}",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"id": "1", )" + rest + "}", "invalid type: string \"1\", expected u64"},
      {R"({"id": 1, "id": 2, )" + rest + "}", "duplicate field `id`"},
      {R"({"id": 1, "method": null, "url": "u", "headers": []})", "invalid type: null, expected a string"},
      {R"({"id": 1, "method": "GET", "url": 5, "headers": []})", "invalid type: integer `5`, expected a string"},
      {R"({"id": 1, "method": "GET", "url": "u", "headers": {}})", "invalid type: map, expected a sequence"},
      {R"({"id": 1, "method": "GET", "url": "u", "headers": ["a"]})",
       "invalid type: string \"a\", expected a tuple of size 2"},
      {R"({"id": 1, "method": "GET", "url": "u", "headers": [["a"]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"id": 1, "method": "GET", "url": "u", "headers": [["a", "b", "c"]]})",
       "invalid length 3, expected a tuple of size 2"},
      {R"({"id": 1, "method": "GET", "url": "u", "headers": [["a", 1]]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"id": 1, )" + rest + R"(, "body": true})", "invalid type: boolean `true`, expected a string"},
      {R"([1, "GET", "u", []])", "invalid type: sequence, expected struct ApiRequest"},
  };
  for (const auto& c : cases) {
    auto r = decode_api_request(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
  EXPECT_FALSE(decode_api_request("{\"id\": 1,"));
  // The JSON reader alone would stop at the NUL and take the text for complete.
  const std::string request_json = R"({"id": 1, )" + rest + "}";
  // The three-argument string constructor keeps the NUL and the braces after it, which a C-string
  // constructor would drop. The offset named is request_json.size(), the index right after the
  // closing brace.
  EXPECT_EQ(decode_api_request(request_json + std::string("\0{}", 3)).error(),
            "a NUL byte at offset " + std::to_string(request_json.size()) + " where JSON allows none");
  // The byte 0xff cannot occur in UTF-8, so a method holding it is refused.
  EXPECT_FALSE(decode_api_request("{\"id\": 1, \"method\": \"\xff\", \"url\": \"u\", \"headers\": []}"));
}

// The wrapped texts name both the argument and the command. A missing key has its own wording
// instead of the decoder's missing-field text.
TEST(ApiRequest, ArgumentObjectsGiveTheBridgesTexts) {
  EXPECT_EQ(decode_fetch_args(R"({"onEvent": {}})").error(),
            "invalid args `request` for command `api_fetch`: command api_fetch missing required key request");
  EXPECT_EQ(decode_fetch_args(R"({"request": {"id": 1}})").error(),
            "invalid args `request` for command `api_fetch`: missing field `method`");
  EXPECT_EQ(decode_fetch_args(R"({"request": {"id": 1, "id": 1, "method": "GET", "url": "u", "headers": []}})").error(),
            "invalid args `request` for command `api_fetch`: duplicate field `id`");
  // onEvent holding a number passes, as decode_fetch_args checks only request.
  EXPECT_TRUE(decode_fetch_args(R"({"request": {"id": 1, "method": "GET", "url": "u", "headers": []}, "onEvent": 3})"));

  EXPECT_EQ(*decode_abort_args(R"({"id": 7})"), 7u);
  EXPECT_EQ(decode_abort_args(R"({"id": -1})").error(),
            "invalid args `id` for command `api_abort`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(decode_abort_args(R"({"id": 1.5})").error(),
            "invalid args `id` for command `api_abort`: invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(decode_abort_args("{}").error(),
            "invalid args `id` for command `api_abort`: command api_abort missing required key id");
}

TEST(ApiRequest, TheBridgesReadingIsReadOnceWithoutCopyingTheBody) {
  using json = nlohmann::ordered_json;
  // pairs turns lists of strings into a JSON array of arrays. A one-element list gives a header
  // pair of the wrong length.
  const auto pairs = [](std::vector<std::vector<std::string>> list) {
    json out = json::array();
    for (const auto& pair : list) out.push_back(pair);
    return out;
  };
  // The body is 16 << 20 = 16,777,216 bytes.
  json request = {{"id", 1},
                  {"method", "POST"},
                  {"url", "http://h/v1/x"},
                  {"headers", pairs({{"a", "1"}})},
                  {"body", std::string(std::size_t{16} << 20, 'A')}};
  // The address of the body's buffer is taken before the call. The pointer check below holds only
  // if take_fetch_request moves that same buffer into r->body.
  const char* body = request["body"].get_ref<const std::string&>().data();
  auto r = take_fetch_request(request);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->url, "http://h/v1/x");
  EXPECT_EQ(r->headers, (Headers{{"a", "1"}}));
  ASSERT_TRUE(r->body);
  EXPECT_EQ(r->body->size(), std::size_t{16} << 20);
  EXPECT_EQ(r->body->data(), body) << "the body was copied";

  // Its refusals are the bridge's, as for the argument object's text.
  struct Case {
    json request;
    std::string error;
  };
  const Case cases[] = {
      {{{"id", 1}}, "missing field `method`"},
      {{{"id", -1}, {"method", "GET"}, {"url", "u"}, {"headers", json::array()}},
       "invalid value: integer `-1`, expected u64"},
      {{{"id", 1}, {"method", "GET"}, {"url", "u"}, {"headers", pairs({{"a"}})}},
       "invalid length 1, expected a tuple of size 2"},
      {{{"id", 1}, {"method", "GET"}, {"url", "u"}, {"headers", json::array()}, {"body", true}},
       "invalid type: boolean `true`, expected a string"},
  };
  // Each case is copied out of the const array, so take_fetch_request gets a non-const json, as it
  // does above.
  for (auto c : cases) {
    EXPECT_EQ(take_fetch_request(c.request).error(), "invalid args `request` for command `api_fetch`: " + c.error)
        << c.request.dump();
  }
}

// Every header whose name is authorization in any letter case is removed, even one with an empty
// value. The spelling with an s differs by a letter and stays, and the remaining headers keep
// their order.
TEST(ApiRequest, StripAuthorizationKeepsTheRestInOrder) {
  Headers h = {{"Authorization", "a"}, {"x", "1"}, {"AUTHORIZATION", "b"},
               {"authorisation", "c"}, {"y", "2"}, {"authorization", ""}};
  strip_authorization(h);
  EXPECT_EQ(h, (Headers{{"x", "1"}, {"authorisation", "c"}, {"y", "2"}}));
}

TEST(ApiEvent, IsCompactJsonWithTheKindFirst) {
  EXPECT_EQ(to_json(HeadEvent{204, {{"a", "1"}, {"a", "\"2\""}}}),
            R"({"kind":"head","status":204,"headers":[["a","1"],["a","\"2\""]]})");
  // Chunk data is written as base64: the two bytes fo become Zm8=.
  EXPECT_EQ(to_json(ChunkEvent{"fo"}), R"({"kind":"chunk","data":"Zm8="})");
  EXPECT_EQ(to_json(EndEvent{}), R"({"kind":"end"})");
  EXPECT_EQ(to_json(ErrorEvent{"refused: OtherHost"}), R"({"kind":"error","message":"refused: OtherHost"})");
  // The byte 0xff in a header name is not refused. It is replaced by the three-byte UTF-8
  // replacement character.
  EXPECT_EQ(to_json(HeadEvent{200, {{"x-\xff", "v"}}}),
            "{\"kind\":\"head\",\"status\":200,\"headers\":[[\"x-\xef\xbf\xbd\",\"v\"]]}");
}

}  // namespace
