#pragma once
// How this process takes the signals the system sends it.

namespace sf::platform {

// A write to a pipe or socket whose reader has gone fails with an error instead of ending the
// process. Children start with the default disposition again. Nothing to do on Windows, which
// has no such signal.
void ignore_broken_pipe();

}  // namespace sf::platform
