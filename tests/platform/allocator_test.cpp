#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// Pieces of a stream are made on whichever worker runs their task and freed on another thread:
// with a heap per thread, each kept what passed through it at its busiest.
TEST(Allocator, ThreadsShareFewHeapsOnceTuned) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer brings its own allocator";
#endif
  sf::platform::tune_allocator();
  constexpr int threads = 8;
  std::mutex m;
  std::condition_variable all_allocated;
  int allocated = 0;
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&] {
      void* block = std::malloc(std::size_t{1} << 20);
      std::unique_lock lk(m);
      ++allocated;
      all_allocated.notify_all();
      all_allocated.wait(lk, [&] { return allocated == threads; });
      lk.unlock();
      std::free(block);
    });
  }
  for (auto& t : workers) t.join();

  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  malloc_info(0, out);
  std::fclose(out);
  const std::string info(text, size);
  std::free(text);
  std::size_t heaps = 0;
  for (auto at = info.find("<heap nr="); at != std::string::npos; at = info.find("<heap nr=", at + 1)) ++heaps;
  EXPECT_LE(heaps, 2u) << info;
}

}  // namespace
#endif
