// platform_thread.h — the little the streaming engine needs of the operating
// system's threads: start one thread at raised priority, join it, sleep.
// Implemented per platform (stream_thread_posix.cpp, a Windows version);
// nothing here names a platform type.
#pragma once
#include <stdint.h>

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
