#pragma once
// The loopback server of fixture.py (terminal WebSockets and canned HTTP answers), for one test.
#include <string>

#include "support/child_server.hpp"

namespace sf::test {

class SelfTestFixture {
 public:
  SelfTestFixture();
  ~SelfTestFixture();
  SelfTestFixture(const SelfTestFixture&) = delete;
  SelfTestFixture& operator=(const SelfTestFixture&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  ChildServer server_;
  int port_ = 0;
};

}  // namespace sf::test
