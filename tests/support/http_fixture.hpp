#pragma once
// The loopback HTTP server of tests/support/http_fixture.py, started for one test.
#include <string>

#include "support/child_server.hpp"

namespace sf::test {

class HttpFixture {
 public:
  HttpFixture();
  ~HttpFixture();
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // The /log route's JSON text: [path, authorization or null] of every request so far.
  std::string log() const;

 private:
  ChildServer server_;
  int port_ = 0;
};

// The byte at offset i of the fixture's test pattern.
inline char pattern_byte(std::size_t i) { return static_cast<char>((i * 31 + 7) & 0xFF); }

}  // namespace sf::test
