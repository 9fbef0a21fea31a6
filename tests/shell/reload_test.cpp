#include "shell/reload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sf::shell::ProcessEnds;
using sf::shell::ReloadPolicy;
using sf::shell::reload_after_end;

constexpr long stop = -1;

TEST(ReloadAfterEnd, WaitsLongerWithEachRecentEndAndStopsAtTheLimit) {
  struct Step {
    std::chrono::milliseconds at;  // since the first end
    long want_ms;                  // the wait, or `stop`
  };
  struct Case {
    std::string what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"one end", {{0ms, 500}}},
      {"ends in a row: the wait doubles, the fourth stops",
       {{0ms, 500}, {1'500ms, 1000}, {3'500ms, 2000}, {6'500ms, stop}}},
      {"ends a minute apart never add up", {{0ms, 500}, {60s, 500}, {120s, 500}, {180s, 500}}},
      {"an end a minute old no longer counts", {{0ms, 500}, {30s, 1000}, {60s, 1000}, {61s, 2000}, {62s, stop}}},
      {"once stopped, a further end stays stopped", {{0ms, 500}, {1s, 1000}, {2s, 2000}, {3s, stop}, {4s, stop}}},
  };
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  for (const auto& c : cases) {
    ProcessEnds ends;
    for (const auto& step : c.steps) {
      const auto wait = reload_after_end(ends, ReloadPolicy{}, t0 + step.at);
      EXPECT_EQ(wait ? wait->count() : stop, step.want_ms) << c.what << ", the end at " << step.at.count() << " ms";
    }
  }
}

}  // namespace
