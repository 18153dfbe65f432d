// alloc_hooks.cpp — the allocator's test controls, over its counters.
#include "testing/alloc_hooks.h"

using namespace xm_alloc_counters;

void xm_alloc_fail_after(long n) {
  if (n <= 0) {
    fail_from.store(0, std::memory_order_relaxed);
    return;
  }
  fail_from.store(calls.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

void xm_alloc_fail_reset(void) { fail_from.store(0, std::memory_order_relaxed); }

long xm_alloc_count(void) { return calls.load(std::memory_order_relaxed); }
long xm_alloc_live(void) { return live_blocks.load(std::memory_order_relaxed); }
unsigned long long xm_alloc_bytes(void) { return total_bytes.load(std::memory_order_relaxed); }
