// xm_alloc.h — the player's one allocator: every record and array is
// allocated zero-filled through xm_calloc and released with xm_dealloc.
// Tests can make the n-th allocation from now on fail (fault injection) and
// can count what is allocated; in normal use that costs a few relaxed atomic
// operations per allocation, and no allocation happens on the streaming
// thread.
#pragma once
#include <stddef.h>

// Zero-filled allocation of count * size bytes; null on failure or when
// count * size does not fit a size_t.
void* xm_calloc(size_t count, size_t size);
void xm_dealloc(void* ptr);

// Test hook: the n-th xm_calloc from now on (1 = the next one) and every one
// after it fails, until xm_alloc_fail_reset(). n <= 0 disables failing.
void xm_alloc_fail_after(long n);
void xm_alloc_fail_reset(void);
// Allocations made so far (successful or not), for choosing failure points.
long xm_alloc_count(void);
// Allocations made and not yet released (a leak shows as a count that does
// not come back), and the bytes of every successful allocation so far (the
// difference over a call bounds what that call ever held at once).
long xm_alloc_live(void);
unsigned long long xm_alloc_bytes(void);
