// alloc_hooks.h — test-only controls of the player's allocator
// (xm_alloc.h): fault injection and the allocation counts. Part of the
// test-only library xmplayer_testing.
#pragma once
#include "base/alloc.h"

namespace xmplayer {

// The n-th alloc_zeroed from now on (1 = the next one) and every one after it
// fails, until alloc_fail_reset(). n <= 0 disables failing.
void alloc_fail_after(long n);
void alloc_fail_reset(void);
// Allocations made so far (successful or not), for choosing failure points.
long alloc_count(void);
// Allocations made and not yet released (a leak shows as a count that does
// not come back), and the bytes of every successful allocation so far (the
// difference over a call bounds what that call ever held at once).
long alloc_live(void);
unsigned long long alloc_bytes(void);

}  // namespace xmplayer
