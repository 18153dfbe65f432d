// alloc_hooks.h — test-only controls of the player's allocator
// (xm_alloc.h): fault injection and the allocation counts. Part of the
// test-only library xmplayer_testing.
#pragma once
#include "xm_alloc.h"

// The n-th xm_calloc from now on (1 = the next one) and every one after it
// fails, until xm_alloc_fail_reset(). n <= 0 disables failing.
void xm_alloc_fail_after(long n);
void xm_alloc_fail_reset(void);
// Allocations made so far (successful or not), for choosing failure points.
long xm_alloc_count(void);
// Allocations made and not yet released (a leak shows as a count that does
// not come back), and the bytes of every successful allocation so far (the
// difference over a call bounds what that call ever held at once).
long xm_alloc_live(void);
unsigned long long xm_alloc_bytes(void);
