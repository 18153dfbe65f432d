// alloc_hooks.cpp — the allocator's test controls, over its counters.
#include "testing/alloc_hooks.h"

namespace xmplayer {

using namespace alloc_counters;

void alloc_fail_after(long n) {
  if (n <= 0) {
    fail_from.store(0, std::memory_order_relaxed);
    return;
  }
  // The threshold is an absolute call number: with 10 calls counted so far, n = 3 stores 13.
  // Because it is taken from the current count, a new call replaces the earlier threshold and does
  // not add to it.
  fail_from.store(calls.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

void alloc_fail_reset(void) { fail_from.store(0, std::memory_order_relaxed); }

long alloc_count(void) { return calls.load(std::memory_order_relaxed); }
long alloc_live(void) { return live_blocks.load(std::memory_order_relaxed); }
unsigned long long alloc_bytes(void) { return total_bytes.load(std::memory_order_relaxed); }

}  // namespace xmplayer
