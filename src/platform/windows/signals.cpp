/*
 * Windows raises no broken-pipe signal, so this does nothing.
 */
#include "platform/signals.hpp"

namespace sf::platform {

void ignore_broken_pipe() {}

}  // namespace sf::platform
