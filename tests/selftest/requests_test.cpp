/*
 * Tests the self-test's HTTP helpers: path_segment's percent-encoding, service_call against the
 * fixture server, sandbox_request's URL and header, and server_process_report. The call and
 * process_report wrappers run one coroutine each to completion through test::run, so the checks
 * stay synchronous. Each test that talks to a server makes its own SelfTestFixture. Its tests for
 * unreachable servers use port 1 on loopback instead.
 */
#include "selftest/requests.hpp"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "fixture.hpp"
#include "support/async.hpp"

namespace sf::selftest {
namespace {

using json = nlohmann::ordered_json;

TEST(PathSegment, EncodesEverythingButUnreservedCharacters) {
  // Letters, digits and - _ . ~ pass through. Every other byte is percent-encoded, so é becomes
  // its two UTF-8 bytes, %C3%A9.
  EXPECT_EQ(path_segment("sb-AZaz09_.~"), "sb-AZaz09_.~");
  EXPECT_EQ(path_segment("a/b?c#d e%f"), "a%2Fb%3Fc%23d%20e%25f");
  EXPECT_EQ(path_segment("é"), "%C3%A9");
  // A lone "." or ".." is encoded so it cannot act as a dot segment, while "..." stays as it is.
  EXPECT_EQ(path_segment("."), "%2E");
  EXPECT_EQ(path_segment(".."), "%2E%2E");
  EXPECT_EQ(path_segment("..."), "...");
  EXPECT_EQ(path_segment(""), "");
}

// Runs `service_call` against the fixture with a client of the self-test's kind.
Result<json, std::string> call(const std::string& base, std::string_view method, std::string_view path,
                               std::optional<json> body = std::nullopt) {
  // The coroutine lambda takes its arguments as owned strings, so they live in the coroutine frame
  // rather than pointing at the caller's string_views.
  return test::run([](std::string url, std::string m, std::string p, std::optional<json> b)
                       -> boost::asio::awaitable<Result<json, std::string>> {
    const auto executor = co_await boost::asio::this_coro::executor;  // not inside the braces: GCC 12
    // The key "k3y" comes back from /echo as the "Bearer k3y" authorization header.
    const ServiceApi api{url, "k3y", self_test_client(executor)};
    co_return co_await service_call(api, m, p, std::move(b));
  }(base, std::string(method), std::string(path), std::move(body)));
}

TEST(ServiceCall, SendsTheKeyAndACompactJsonBody) {
  test::SelfTestFixture fixture;
  json body = json::object();
  body["name"] = "n";
  body["n"] = 1;
  const auto answer = call(fixture.base(), "POST", "/echo", body);
  ASSERT_TRUE(answer) << answer.error();
  // The fixture's /echo answers with the method, path, authorization, content type and raw body it
  // received. This shows that the body was sent as compact JSON.
  EXPECT_EQ(answer->dump(),
            R"({"method":"POST","path":"/echo","authorization":"Bearer k3y","contentType":"application/json",)"
            R"("body":"{\"name\":\"n\",\"n\":1}"})");

  const auto bare = call(fixture.base(), "DELETE", "/echo");
  ASSERT_TRUE(bare) << bare.error();
  // Without a body, no content type is sent and the echoed body is empty.
  EXPECT_EQ((*bare)["contentType"], nullptr);
  EXPECT_EQ((*bare)["body"], "");
}

TEST(ServiceCall, TurnsAnswersIntoJson) {
  test::SelfTestFixture fixture;
  // An empty answer, with 204 or with 200, becomes null. A text body becomes a JSON string even
  // when it is only spaces, and a JSON body is parsed.
  const std::vector<std::pair<std::string, json>> cases = {
      {"/status/204", nullptr},
      {"/status/200", nullptr},
      {"/status/200?body=plain%20text", "plain text"},
      {"/status/200?body=%20%20", "  "},
      {"/json", json::parse(R"({"a":[1,2]})")},
  };
  for (const auto& [path, expected] : cases) {
    const auto answer = call(fixture.base(), "GET", path);
    ASSERT_TRUE(answer) << path << ": " << answer.error();
    EXPECT_EQ(*answer, expected) << path;
  }
}

TEST(ServiceCall, ErrorsNameMethodPathAndStatus) {
  test::SelfTestFixture fixture;
  // Errors read "METHOD path: code reason body". With an empty body the text ends in a space, and
  // a code without a known reason prints "<unknown status code>".
  EXPECT_EQ(call(fixture.base(), "GET", "/status/404?body=gone").error(), "GET /status/404?body=gone: 404 Not Found gone");
  EXPECT_EQ(call(fixture.base(), "GET", "/status/404").error(), "GET /status/404: 404 Not Found ");
  EXPECT_EQ(call(fixture.base(), "GET", "/status/599").error(), "GET /status/599: 599 <unknown status code> ");
  // When nothing answers, the error carries the client's transport message with the full URL after
  // the method and path.
  EXPECT_EQ(call("http://127.0.0.1:1", "POST", "/v1/sandboxes").error(),
            "POST /v1/sandboxes: error sending request for url (http://127.0.0.1:1/v1/sandboxes)");
}

TEST(SandboxRequest, AddsThePrefixAndTheAuthorization) {
  // sandbox_request only builds the request, so no client is needed and its slot is nullptr.
  const SandboxAccess access{nullptr, "http://127.0.0.1:9", "Bearer t"};
  const http::Request request = sandbox_request(access, "POST", "/processes");
  EXPECT_EQ(request.method, "POST");
  // The base URL is joined with "/_sallowfen" and then the given path.
  EXPECT_EQ(request.url, "http://127.0.0.1:9/_sallowfen/processes");
  EXPECT_EQ(request.headers, (http::Headers{{"authorization", "Bearer t"}}));
}

std::string process_report(const std::string& base, const std::string& process_id) {
  return test::run([](std::string url, std::string id) -> boost::asio::awaitable<std::string> {
    const auto executor = co_await boost::asio::this_coro::executor;
    const SandboxAccess access{self_test_client(executor), url, "Bearer t"};
    co_return co_await server_process_report(access, id);
  }(base, process_id));
}

TEST(ServerProcessReport, CutsTheOutputByCharacters) {
  test::SelfTestFixture fixture;
  std::string output;
  // 3000 "é" are 3000 characters but 6000 bytes in UTF-8. This is the text expected after the
  // process description.
  for (int i = 0; i < 3000; ++i) output += "é";
  // The id "p 1" contains a space, and the fixture still finds it, so it is encoded on its way
  // into the path.
  EXPECT_EQ(process_report(fixture.base(), "p 1"), R"(server process {"id": "p 1"}; its output )" + output);
}

TEST(ServerProcessReport, UnreachableSandboxGivesBothErrors) {
  // Both the process request and the output request, with follow=false, fail, and each error text
  // takes the place of its part in the report.
  EXPECT_EQ(process_report("http://127.0.0.1:1", "p1"),
            "server process error sending request for url (http://127.0.0.1:1/_sallowfen/processes/p1); its output "
            "error sending request for url (http://127.0.0.1:1/_sallowfen/processes/p1/output?follow=false)");
}

}  // namespace
}  // namespace sf::selftest
