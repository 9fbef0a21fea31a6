/*
 * Starts fixture.py with the configured Python as a child server, stdout piped and stderr
 * inherited. It then reads the port from server_, which is declared before port_ and so is started
 * first.
 */
#include "fixture.hpp"

namespace sf::test {
namespace {

platform::Command fixture_command() {
  return {.program = SF_PYTHON3, .args = {SF_SOURCE_DIR "/tests/selftest/fixture.py"}, .env = {}, .creation_flags = 0};
}

}  // namespace

SelfTestFixture::SelfTestFixture()
    : server_(fixture_command(), platform::Stdio::pipe(), platform::Stdio::inherit()), port_(server_.read_port()) {}

SelfTestFixture::~SelfTestFixture() = default;

}  // namespace sf::test
