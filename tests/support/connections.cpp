#include "support/connections.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace sf::test {

std::size_t connections_to(int port) {
  constexpr std::string_view established = "01";
  std::size_t n = 0;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == established && std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16) == port) n += 1;
  }
  return n;
}

}  // namespace sf::test
