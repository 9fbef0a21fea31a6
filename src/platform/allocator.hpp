#pragma once

namespace sf::platform {

// Keeps large buffers (streamed response bodies) in the heap instead of mapping and unmapping them
// for every piece, which would fault every page in afresh. Call once at program start.
void tune_allocator();

}  // namespace sf::platform
