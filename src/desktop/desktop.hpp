#pragma once
// The desktop mode: the window on the embedded page, until the last window closes.

namespace sf::desktop {

// Builds the application state and the shell, runs the event loop and ends the process: with 0
// once the last window has closed and the exit shutdown has run, with 101 when the start fails.
[[noreturn]] int run_desktop();

}  // namespace sf::desktop
