/*
 * With SIGPIPE ignored, a write to a closed pipe fails with EPIPE instead of ending the process.
 */
#include "platform/signals.hpp"

#include <csignal>

namespace sf::platform {

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace sf::platform
