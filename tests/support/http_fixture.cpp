#include "support/http_fixture.hpp"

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

}  // namespace sf::test
