// alloc.h — the player's one allocator: every record and array is
// allocated zero-filled through alloc_zeroed and released with dealloc.
// It counts what it allocates and can be made to fail from a chosen
// allocation on; the controls for that (fault injection, the counts) are
// in the test-only library (testing/alloc_hooks.h). In normal use that
// costs a few relaxed atomic operations per allocation, and no allocation
// happens on the streaming thread.
#pragma once
#include <atomic>
#include <stddef.h>

namespace xmplayer {

// Zero-filled allocation of count * size bytes; null on failure or when
// count * size does not fit a size_t.
void* alloc_zeroed(size_t count, size_t size);
void dealloc(void* ptr);

// The allocator's counters, read and set by testing/alloc_hooks.cpp.
namespace alloc_counters {
extern std::atomic<long> calls;                      // alloc_zeroed calls so far
extern std::atomic<long> fail_from;                  // 0: never fail; else the call number that starts failing
extern std::atomic<long> live_blocks;                // allocated and not yet released
extern std::atomic<unsigned long long> total_bytes;  // bytes of every successful allocation
}  // namespace alloc_counters

}  // namespace xmplayer
