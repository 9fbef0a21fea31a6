#include "support/http_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

namespace sf::test {
namespace {

platform::Command fixture_command() {
  return {.program = "python3", .args = {SF_SOURCE_DIR "/tests/support/http_fixture.py"}, .env = {}, .creation_flags = 0};
}

}  // namespace

HttpFixture::HttpFixture()
    : server_(fixture_command(), platform::Stdio::pipe(), platform::Stdio::inherit()), port_(server_.read_port()) {}

HttpFixture::~HttpFixture() = default;

std::string HttpFixture::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// A plain socket rather than the product's HTTP client, so the log is read the same way whatever
// the test is about.
std::string HttpFixture::log() const {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::string_view request = "GET /log HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  const auto body = answer.find("\r\n\r\n");
  if (body == std::string::npos) throw std::runtime_error("the HTTP fixture gave no log");
  return answer.substr(body + 4);
}

}  // namespace sf::test
