#pragma once
// What a window does once the web engine's process that showed its page has ended: load the page
// again after a wait that grows with each recent end, or stop after too many of them, since a
// process that keeps ending would otherwise be started again and again for ever.
#include <chrono>
#include <deque>
#include <optional>

namespace sf::shell {

struct ReloadPolicy {
  // The wait after the first end; it doubles with each further end within `within`.
  std::chrono::milliseconds first_wait{500};
  // This many ends within `within` stop the reloads.
  int stop_at = 4;
  std::chrono::steady_clock::duration within = std::chrono::minutes(1);
};

// The ends of one window's engine process that still count.
struct ProcessEnds {
  std::deque<std::chrono::steady_clock::time_point> times;
};

// Counts an end at `now`: the wait before the page loads again, or nothing when the window stops.
std::optional<std::chrono::milliseconds> reload_after_end(ProcessEnds& ends, const ReloadPolicy& policy,
                                                          std::chrono::steady_clock::time_point now);

}  // namespace sf::shell
