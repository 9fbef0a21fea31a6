#pragma once

namespace sf::platform {

// Keeps large buffers (streamed response bodies) in the heap instead of mapping and unmapping them
// for every piece, which would fault every page in afresh, and keeps the heaps few, so that what
// one holds free serves the next buffer whichever thread makes it. Call once at program start,
// before other threads allocate.
void tune_allocator();

// Gives the memory the allocator keeps free back to the system, wherever it lies in its heaps: what
// a burst of large buffers left behind once they have gone. A walk over every heap, so for the end
// of such a burst, not for every free.
void return_free_memory();

}  // namespace sf::platform
