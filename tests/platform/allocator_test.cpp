#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/allocator.hpp"

#if defined(__GLIBC__)
#include <malloc.h>

namespace {

// A streamed body's buffers are a few MiB: once tuned, they come from the heap instead of being
// mapped afresh for every allocation.
TEST(Allocator, LargeBuffersStayInTheHeapOnceTuned) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer brings its own allocator";
#endif
  sf::platform::tune_allocator();
  void* block = std::malloc(std::size_t{8} << 20);
  ASSERT_NE(block, nullptr);
  const auto info = mallinfo2();
  std::free(block);
  EXPECT_EQ(info.hblks, 0u);
}

}  // namespace
#endif
