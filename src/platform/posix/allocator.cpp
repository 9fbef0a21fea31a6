#include "platform/allocator.hpp"

#include <cstddef>  // defines __GLIBC__ through the C library's <features.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sf::platform {

void tune_allocator() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // Two heaps rather than one per thread: the streamed pieces are made on whichever worker of the
  // runtime runs their task and freed on the main thread, and every heap keeps what passed through
  // it at its busiest, so one heap per worker kept that many times over what was ever in use.
  mallopt(M_ARENA_MAX, 2);
#endif
}

void return_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace sf::platform
