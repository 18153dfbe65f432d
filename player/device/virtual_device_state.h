// virtual_device_state.h — the state of the virtual device
// (device/device_virtual.cpp), shared with its test controls, which live in
// the test-only library (testing/virtual_device_controls.cpp).
#pragma once
#include <atomic>
#include <stddef.h>
#include <stdint.h>
#include "platform/thread.h"

namespace xmplayer {

namespace virtual_device_state {

// A lock for the device's short sections (one copy of at most a ring's
// worth of frames, one clock reading). A flag and not a mutex: the size
// build links no thread library layer. A waiter spins briefly, then
// sleeps, so that a streaming thread at real-time priority cannot starve a
// holder on the same core.
class FlagLock {
 public:
  void lock() {
    for (int spins = 0; flag_.test_and_set(std::memory_order_acquire); ++spins)
      if (spins >= 64) platform_sleep_ms(1);
  }
  void unlock() { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

// Holds a FlagLock for its scope.
class FlagGuard {
 public:
  explicit FlagGuard(FlagLock& lock) : lock_(lock) { lock_.lock(); }
  ~FlagGuard() { lock_.unlock(); }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  FlagLock& lock_;
};

// ---- controls (any thread) ----
extern std::atomic<int> manual_clock;         // 1: frames move only when a test advances them
extern std::atomic<int> stalled;              // 1: the clock stands still
extern std::atomic<uint32_t> counter_origin;  // byte counter at open, reset and start_loop
extern std::atomic<int> fail_open;            // 1: open fails
extern std::atomic<int> fail_playing;         // 1: the playing device reports a failure

// ---- device state (set by open/start_loop/reset on the application thread
// while no streaming thread runs; read by position_bytes) ----
extern std::atomic<int32_t> open_rate;    // rate of the last successful open; 0 when closed
extern std::atomic<const int16_t*> ring;  // the ring being looped; null when none
extern std::atomic<uint64_t> ring_frames;
extern std::atomic<uint64_t> manual_frames;  // frames played, manual clock
// Steady clock in one word, so that a reader never sees half a change:
// running: (origin_ns << 1), the steady-clock time at which frame 0 played;
// stalled: (elapsed_ns << 1) | 1, the play time at which the clock stopped.
extern std::atomic<uint64_t> clock_word;
// Held by the steady clock's questions and by a stall change, so that the
// time read and the origin moved belong together.
extern FlagLock clock_lock;
extern std::atomic<uint32_t> queries;  // position questions answered

// ---- capture (buffer set up while nothing plays; filled by the thread
// that asks for the position) ----
extern FlagLock capture_lock;  // held while a question copies
extern uint8_t* capture_buffer;
extern size_t capture_capacity;             // bytes, a multiple of 4
extern std::atomic<size_t> capture_length;  // bytes final in capture_buffer
extern uint64_t capture_next_frame;         // next played frame to copy

// The steady clock in nanoseconds.
uint64_t now_ns(void);
// Frames played since start_loop, not wrapped (0 when no ring loops).
uint64_t played_frames(void);

}  // namespace virtual_device_state

}  // namespace xmplayer
