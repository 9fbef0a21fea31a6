#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdlib.h>

#include "host/probe.hpp"
#include "support/async.hpp"
#include "support/http_fixture.hpp"
#include "support/temp_home.hpp"

namespace {

using sf::host::Connection;

bool probe(const std::string& url, const std::string& key = "k") {
  return sf::test::run(sf::host::probe_service(Connection{url, key}));
}

TEST(Probe, AnswersTrueOnlyFor2xx) {
  sf::test::HttpFixture server;
  struct Case {
    std::string base;
    bool answer;
  };
  const Case cases[] = {
      {server.url("/ok"), true},
      {server.url("/ok///"), true},  // every trailing slash is removed
      {server.url("/s204"), true},
      {server.url("/moved"), true},  // redirects are followed
      {server.url("/s401"), false},
      {server.url("/missing"), false},
      {"http://127.0.0.1:1", false},
      {"not a url", false},
      // Only http and https, never a scheme guessed for the text.
      {server.url("/ok").substr(7), false},
      {"localhost:" + std::to_string(server.port()) + "/ok", false},
      {"HTTP://127.0.0.1:" + std::to_string(server.port()) + "/ok", true},
      {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/ok", false},
      // The client reads a URL as a C string: cut at the NUL, this would be a good one.
      {server.url("/ok") + std::string(1, '\0'), false},
      {server.url("/ok") + "\t", false},
  };
  for (const auto& c : cases) EXPECT_EQ(probe(c.base), c.answer) << c.base;
  EXPECT_FALSE(probe(server.url("/ok"), "bad\nkey"));
}

TEST(Probe, GivesUpAfterFiveSeconds) {
  sf::test::HttpFixture server;
  EXPECT_FALSE(probe(server.url("/slow")));
}

TEST(Probe, NeverUsesAProxyForLoopback) {
  sf::test::HttpFixture server;
  const sf::test::ScopedEnv http("http_proxy", "http://127.0.0.1:9"), http_upper("HTTP_PROXY", "http://127.0.0.1:9"),
      all("ALL_PROXY", "http://127.0.0.1:9");
  EXPECT_TRUE(probe(server.url("/ok")));
}

TEST(Probe, NeverCarriesTheKeyToAnotherHost) {
  sf::test::HttpFixture server;
  // 127.0.0.1 redirects to localhost: the same server under another host name. The port is part
  // of the base's path, since the probe appends its own path to the base.
  const std::string away = "/away-" + std::to_string(server.port());
  EXPECT_TRUE(probe(server.url(away), "secret"));
  const auto log = nlohmann::json::parse(server.log());
  bool seen = false;
  for (const auto& entry : log) {
    if (entry[0] == away + "/v1/project") {
      EXPECT_EQ(entry[1], "Bearer secret");
    }
    if (entry[0] == "/seen/v1/project") {
      seen = true;
      EXPECT_TRUE(entry[1].is_null());
    }
  }
  EXPECT_TRUE(seen);
}

}  // namespace
