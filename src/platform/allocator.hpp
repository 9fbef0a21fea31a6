#pragma once
#include <boost/asio/any_io_executor.hpp>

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

// The same on `pool` (the runtime's pool for blocking work), once a moment has passed without a
// further call: one walk for a burst of large buffers that end together. The walk holds each heap's
// lock in turn, a fraction of a second per GiB given back, so it never runs on a worker of the
// runtime.
void return_free_memory_soon(boost::asio::any_io_executor pool);

}  // namespace sf::platform
