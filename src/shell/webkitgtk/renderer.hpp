#pragma once
// Which renderer GL would get on this machine, for the web engine's compositing policy.
#include <future>

namespace sf::shell {

// Whether GL renders in software only here: EGL knows no device but Mesa's software one, or none at
// all. Unknown (no device query in the EGL library) counts as a GPU. Asked on a thread of its own,
// since loading the EGL drivers takes tens of milliseconds that the display's opening can cover.
std::future<bool> software_rendering_only();

}  // namespace sf::shell
