// thread.h — the little the streaming engine needs of the operating
// system's threads: start one thread at raised priority, join it, sleep,
// read a monotonic clock. The system's own calls (POSIX threads, kernel32),
// no C++ runtime layer, so that a size-built program carries none.
// Implemented per platform (stream_thread_posix.cpp, a Windows version);
// nothing here names a platform type.
#pragma once
#include <stdint.h>

namespace xmplayer {

// A thread record, owned by the caller; it must stay in place from
// platform_thread_start until platform_thread_join returns.
struct PlatformThread {
  uintptr_t id;             // the platform's thread handle
  int32_t started;          // 1 between a successful start and the join
  void (*body)(void* arg);  // what the thread runs
  void* arg;
};

// Starts body(arg) on a new thread and returns 1, or 0 when the system
// refuses a thread (nothing is left running then). The new thread first
// raises its own priority: real-time scheduling where the system permits it,
// otherwise the highest normal priority it may take; failing to raise it
// never fails the start. Allocates nothing of the player's.
int platform_thread_start(PlatformThread* thread, void (*body)(void* arg), void* arg);

// Waits until the thread has returned from its body and releases it. Does
// nothing for a thread record that is not started.
void platform_thread_join(PlatformThread* thread);

// Sleeps for at least `ms` milliseconds.
void platform_sleep_ms(int32_t ms);

// Gives the rest of the time slice to another ready thread, if any.
void platform_yield(void);

// Nanoseconds of a clock that never goes back (from an arbitrary origin).
uint64_t platform_monotonic_ns(void);

// One 32-bit word per thread, 0 on every thread until that thread sets it
// (the loader's last error): the system's own thread-local storage, which
// on Windows is a TLS slot rather than the compiler's emulated TLS.
int32_t platform_thread_word(void);
void platform_set_thread_word(int32_t value);

}  // namespace xmplayer
