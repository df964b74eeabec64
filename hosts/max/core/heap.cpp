// The application heap: the C heap with a count of the blocks that are out.
#include <maxheap.h>

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<std::size_t> liveBlocks{0};
}

extern "C" {

void* MAX_malloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void MAX_free(void* memory) {
  if (memory == nullptr) return;
  std::free(memory);
  liveBlocks.fetch_sub(1, std::memory_order_relaxed);
}

std::size_t MAX_live_blocks(void) {
  return liveBlocks.load(std::memory_order_relaxed);
}

}  // extern "C"
