// xm_alloc.cpp — zero-filled allocation with a test-only failure point.
#include "xm_alloc.h"
#include <atomic>
#include <cstdlib>

namespace {
std::atomic<long> alloc_calls{0};
std::atomic<long> fail_from{0};  // 0: never fail; else the call number that starts failing
std::atomic<long> live_blocks{0};                // allocated and not yet released
std::atomic<unsigned long long> total_bytes{0};  // bytes of every successful allocation
}  // namespace

void* xm_calloc(size_t count, size_t size) {
  // fetch_add returns the old count, so the first call is number 1. Counting comes before any
  // check, so failed calls use up a number too.
  long call = alloc_calls.fetch_add(1, std::memory_order_relaxed) + 1;
  long from = fail_from.load(std::memory_order_relaxed);
  if (from > 0 && call >= from) return nullptr;
  // Dividing tests for overflow without causing it, and the zero test keeps the division defined.
  // The product computed for total_bytes below therefore fits.
  if (size != 0 && count > static_cast<size_t>(-1) / size) return nullptr;
  void* block = std::calloc(count, size);
  // Failed calls leave both counters alone, so live_blocks matches the blocks that xm_dealloc
  // still has to release.
  if (block) {
    live_blocks.fetch_add(1, std::memory_order_relaxed);
    total_bytes.fetch_add(static_cast<unsigned long long>(count) * size, std::memory_order_relaxed);
  }
  return block;
}

void xm_dealloc(void* ptr) {
  // Null was never counted as live, so it must return before the decrement.
  if (!ptr) return;
  live_blocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(ptr);
}

void xm_alloc_fail_after(long n) {
  if (n <= 0) {
    fail_from.store(0, std::memory_order_relaxed);
    return;
  }
  // After 10 calls, n = 1 stores 11, the number the next xm_calloc draws.
  fail_from.store(alloc_calls.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

void xm_alloc_fail_reset(void) { fail_from.store(0, std::memory_order_relaxed); }

long xm_alloc_count(void) { return alloc_calls.load(std::memory_order_relaxed); }
long xm_alloc_live(void) { return live_blocks.load(std::memory_order_relaxed); }
unsigned long long xm_alloc_bytes(void) { return total_bytes.load(std::memory_order_relaxed); }
