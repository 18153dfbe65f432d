// virtual_device_controls.cpp — the test controls of the virtual device:
// they set and read its state (device/virtual_device_state.h).
#include "testing/virtual_device_controls.h"

#include "device/virtual_device_state.h"
#include "base/alloc.h"

namespace xmplayer {

using namespace virtual_device_state;

void virtual_device_set_manual_clock(int manual) { manual_clock.store(manual ? 1 : 0); }

void virtual_device_advance(uint32_t frames) {
  // An advance during a stall is dropped, not saved up, so the clock does not jump when the stall
  // ends.
  if (stalled.load(std::memory_order_relaxed)) return;
  manual_frames.fetch_add(frames, std::memory_order_acq_rel);
}

void virtual_device_set_stalled(int stall) {
  // The lock keeps two callers from interleaving between reading clock_word and writing it back.
  FlagGuard guard(clock_lock);
  const int want = stall ? 1 : 0;
  if (stalled.exchange(want) == want) return;
  const uint64_t word = clock_word.load(std::memory_order_acquire);
  const uint64_t now = now_ns();
  if (want) {
    // Bit 0 of clock_word marks a stopped clock. The bits above hold the start time while it runs
    // and the elapsed nanoseconds while it stands. Started at 1000 and stalled at 1500, it keeps
    // 500.
    if (!(word & 1)) clock_word.store(((now - (word >> 1)) << 1) | 1, std::memory_order_release);
  } else if (word & 1) {
    // Turns the elapsed time back into a start time: 500 elapsed, resumed at 1800, gives start
    // 1300, so the count goes on from 500.
    clock_word.store((now - (word >> 1)) << 1, std::memory_order_release);
  }
}

void virtual_device_set_counter_origin(uint32_t bytes) { counter_origin.store(bytes); }
void virtual_device_set_fail_open(int fail) { fail_open.store(fail ? 1 : 0); }

void virtual_device_fail_playing(void) {
  // Stalling comes first, so a reader that sees the failure flag finds the clock already stopped.
  virtual_device_set_stalled(1);
  fail_playing.store(1, std::memory_order_release);
}

int virtual_device_capture_begin(size_t max_bytes) {
  virtual_device_capture_end();
  // Rounds down to whole 4-byte stereo frames: 10 becomes 8, and 3 becomes 0, which is refused
  // after the earlier capture has been dropped.
  max_bytes &= ~static_cast<size_t>(3);
  if (max_bytes == 0) return 0;
  capture_buffer = static_cast<uint8_t*>(alloc_zeroed(max_bytes, 1));
  if (!capture_buffer) return 0;
  capture_capacity = max_bytes;
  capture_next_frame = 0;
  return 1;
}

size_t virtual_device_capture_size(void) { return capture_length.load(std::memory_order_acquire); }
const uint8_t* virtual_device_capture_data(void) { return capture_buffer; }

void virtual_device_capture_end(void) {
  dealloc(capture_buffer);
  capture_buffer = nullptr;
  capture_capacity = 0;
  capture_length.store(0, std::memory_order_release);
  capture_next_frame = 0;
}

uint32_t virtual_device_position_queries(void) { return queries.load(std::memory_order_acquire); }
int32_t virtual_device_rate(void) { return open_rate.load(std::memory_order_relaxed); }
int virtual_device_looping(void) { return ring.load(std::memory_order_acquire) != nullptr; }
uint64_t virtual_device_frames_played(void) { return played_frames(); }

void virtual_device_restore_defaults(void) {
  // Goes through the setter because clearing the flag alone would leave clock_word in its stopped
  // form.
  virtual_device_set_stalled(0);
  manual_clock.store(0);
  counter_origin.store(0);
  fail_open.store(0);
  fail_playing.store(0);
  virtual_device_capture_end();
}

}  // namespace xmplayer
