#pragma once
// The loopback HTTP server of tests/support/http_fixture.py, started for one test.
#include <string>
#include <sys/types.h>

namespace sf::test {

class HttpFixture {
 public:
  HttpFixture();
  ~HttpFixture();
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int lifeline_[2] = {-1, -1};  // the server exits when this process has gone
};

// The byte at offset i of the fixture's test pattern.
inline char pattern_byte(std::size_t i) { return static_cast<char>((i * 31 + 7) & 0xFF); }

}  // namespace sf::test
