/*
 * Counts a window's recent engine-process ends and turns their number into a reload wait that
 * doubles with each end, or a stop.
 */
#include "shell/reload.hpp"

#include <algorithm>

namespace sf::shell {

std::optional<std::chrono::milliseconds> reload_after_end(ProcessEnds& ends, const ReloadPolicy& policy,
                                                          std::chrono::steady_clock::time_point now) {
  while (!ends.times.empty() && now - ends.times.front() >= policy.within) ends.times.pop_front();
  ends.times.push_back(now);
  const auto count = static_cast<int>(ends.times.size());
  if (count >= policy.stop_at) return std::nullopt;
  // With the defaults, ends one, two and three wait 500, 1000 and 2000 ms, and the fourth stops.
  return policy.first_wait * (1 << std::min(count - 1, 20));
}

}  // namespace sf::shell
