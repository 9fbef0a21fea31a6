#include "shell/origin.hpp"
#include "shell/shell.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sf::shell {
namespace {

bool same(const std::string& a, const std::string& b) {
  auto oa = origin_of(a);
  auto ob = origin_of(b);
  EXPECT_TRUE(oa) << a << ": " << (oa ? "" : oa.error());
  EXPECT_TRUE(ob) << b << ": " << (ob ? "" : ob.error());
  return oa && ob && same_origin(*oa, *ob);
}

TEST(Origin, ComparesSchemeHostAndPortAsTheUrlStandardDoes) {
  const std::string service = "http://127.0.0.1:43123";
  struct Case {
    std::string url;
    bool same;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:43123/_sallowfen/preview/sb1/?q=1#f", true},
      {"HTTP://127.0.0.1:43123/x", true},
      {"http://user:pw@127.0.0.1:43123/", true},
      {"http://127.1:43123/", true},        // IPv4 short form
      {"http://0x7f.0.0.1:43123/", true},   // hexadecimal part
      {"http://0177.0.0.1:43123/", true},   // octal part
      {"http://2130706433:43123/", true},   // one number
      {"http://127.0.0.1:43124/", false},   // another port
      {"https://127.0.0.1:43123/", false},  // a secure scheme
      {"ws://127.0.0.1:43123/", false},
      {"http://localhost:43123/", false},   // the same machine named otherwise
      {"http://127.0.0.2:43123/", false},
      // What a browser accepts and Boost.URL's stricter grammar would not.
      {"http://127.0.0.1.:43123/", true},  // a trailing dot on an address
      {"http://127.0.0.1.:43124/", false},
      {"http://127.0.0.1:43123/a b", true},
      {"http://127.0.0.1:43123/%zz?q=%", true},
      {"http://127.0.0.1:43123/caf\u00E9#\u00FC", true},
      {"http:\\\\127.0.0.1:43123\\x", true},  // backslashes as slashes
      {"http:127.0.0.1:43123/", true},          // no slashes at all
      {" \thttp://127.0.0.1:4\n3123/ ", true},   // spaces around, tabs and line breaks inside
      {"http://%31%32%37.0.0.1:43123/", true},  // a percent-encoded host
      {"http://evil.test@127.0.0.1:43123/", true},
      {"http://127.0.0.1:43123@evil.test/", false},
      {"http://127.0.0.1:043123/", true},   // leading zeros in the port
  };
  for (const auto& c : cases) EXPECT_EQ(same(service, c.url), c.same) << c.url;
}

TEST(Origin, HostsAsABrowserWritesThem) {
  struct Case {
    std::string url;
    std::string host;
    std::uint16_t port;
  };
  const std::vector<Case> cases = {
      {"http://EXAMPLE.test/", "example.test", 80},
      {"https://B\u00FCcher.test:8443/", "xn--bcher-kva.test", 8443},
      {"http://xn--bcher-kva.test/", "xn--bcher-kva.test", 80},
      {"http://[::FFFF:127.0.0.1]:1/", "[::ffff:7f00:1]", 1},
      {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]", 80},
      {"http://[::]:/", "[::]", 80},
      {"ws://a-.test/", "a-.test", 80},
  };
  for (const auto& c : cases) {
    auto o = origin_of(c.url);
    ASSERT_TRUE(o) << c.url << ": " << o.error();
    EXPECT_EQ(o->host, c.host) << c.url;
    EXPECT_EQ(o->port, c.port) << c.url;
  }
}

TEST(Origin, DefaultPortsAndHostSpellings) {
  EXPECT_TRUE(same("http://example.test/", "http://EXAMPLE.test:80/a"));
  EXPECT_TRUE(same("https://example.test/", "https://example.test:443/"));
  EXPECT_FALSE(same("http://example.test/", "http://example.test:443/"));
  EXPECT_TRUE(same("http://[::1]:8080/", "http://[0:0:0:0:0:0:0:1]:8080/"));
  EXPECT_FALSE(same("http://[::1]:8080/", "http://127.0.0.1:8080/"));
}

TEST(Origin, OpaqueOriginsEqualNothing) {
  for (const char* url : {"data:text/html,hi", "file:///tmp/x", "blob:whatever", "sallowfen://localhost/index.html"}) {
    auto o = origin_of(url);
    ASSERT_TRUE(o) << url;
    EXPECT_TRUE(o->opaque) << url;
    EXPECT_FALSE(same_origin(*o, *o)) << url;
  }
}

TEST(Origin, UnparsableAddressesGiveTheParsersMessage) {
  EXPECT_EQ(origin_of("/_sallowfen/preview/x").error(), "relative URL without a base");
  EXPECT_EQ(origin_of("http://127.0.0.1:70000/").error(), "invalid port number");
  EXPECT_EQ(origin_of("http://256.0.0.1.5/").error(), "invalid IPv4 address");
  EXPECT_EQ(origin_of("http://1.2.3.256/").error(), "invalid IPv4 address");
  EXPECT_FALSE(origin_of("http://"));
  EXPECT_FALSE(origin_of("http://a b/"));
  EXPECT_EQ(origin_of("127.0.0.1:8080/x").error(), "relative URL without a base");
  for (const char* url : {"http://:80/", "http://[::1/", "http://a%zz/", "http://a<b/", "http://h:8o/",
                          "http://\u00AD/"})
    EXPECT_FALSE(origin_of(url)) << url;
}

TEST(Origin, ThePagesOwnOriginIsLocalhostOnTheAppScheme) {
  for (const char* url : {"sallowfen://localhost", "sallowfen://localhost/", "sallowfen://localhost/index.html",
                          "sallowfen://localhost/assets/a.js?x#y"})
    EXPECT_TRUE(is_app_origin(url)) << url;
  for (const char* url : {"sallowfen://evil/index.html", "sallowfen://localhost.evil/", "sallowfen://localhost:1/",
                          "sallowfen://user@localhost/", "sallowfen:/localhost/", "http://localhost/", "about:blank",
                          ""})
    EXPECT_FALSE(is_app_origin(url)) << url;
}

}  // namespace
}  // namespace sf::shell
