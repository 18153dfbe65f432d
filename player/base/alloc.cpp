// alloc.cpp — zero-filled allocation, counted, with a failure point that
// only tests set.
#include "base/alloc.h"
#include <cstdlib>

namespace xmplayer {

namespace alloc_counters {
std::atomic<long> calls{0};
std::atomic<long> fail_from{0};
std::atomic<long> live_blocks{0};
std::atomic<unsigned long long> total_bytes{0};
}  // namespace alloc_counters

using namespace alloc_counters;

void* alloc_zeroed(size_t count, size_t size) {
  // Calls are numbered from 1, and a refused call uses up a number too: with fail_from at 3, calls
  // 1 and 2 go through and call 3 and those after it return null.
  long call = calls.fetch_add(1, std::memory_order_relaxed) + 1;
  long from = fail_from.load(std::memory_order_relaxed);
  if (from > 0 && call >= from) return nullptr;
  // Dividing tests the product without forming it, and a size of 0 skips the division.
  if (size != 0 && count > static_cast<size_t>(-1) / size) return nullptr;
  void* block = std::calloc(count, size);
  if (block) {
    live_blocks.fetch_add(1, std::memory_order_relaxed);
    total_bytes.fetch_add(static_cast<unsigned long long>(count) * size, std::memory_order_relaxed);
  }
  return block;
}

void dealloc(void* ptr) {
  if (!ptr) return;
  // Only live_blocks goes down; total_bytes is a running sum.
  live_blocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(ptr);
}

}  // namespace xmplayer
