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
#endif
}

void return_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace sf::platform
