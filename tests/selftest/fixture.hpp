#pragma once
// The loopback server of fixture.py (terminal WebSockets and canned HTTP answers), for one test.
#include <string>
#include <sys/types.h>

namespace sf::test {

class SelfTestFixture {
 public:
  SelfTestFixture();
  ~SelfTestFixture();
  SelfTestFixture(const SelfTestFixture&) = delete;
  SelfTestFixture& operator=(const SelfTestFixture&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int lifeline_ = -1;  // the server stops when this closes
};

}  // namespace sf::test
