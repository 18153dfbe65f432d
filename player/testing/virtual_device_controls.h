// virtual_device_controls.h — test-only controls of the virtual output
// device (audio_device_virtual, device/device_virtual.cpp: no sound card,
// the same looping-ring contract as a real device), in the test-only
// library xmplayer_testing: a clock that follows a steady clock at the rate (the default,
// for headless runs) or moves only when a test advances it, a stall, a
// chosen starting value of the byte counter, an open that fails, and a
// bounded capture of the bytes it "played", in play order.
//
// Threads: the controls may be called from any thread (they are atomics);
// the capture buffer is set up and released while nothing plays.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace xmplayer {

// 1: the clock moves only through virtual_device_advance; 0 (default): it
// follows the system's steady clock at the rate given to open.
void virtual_device_set_manual_clock(int manual);
// Manual clock: plays `frames` more frames. Ignored while stalled.
void virtual_device_advance(uint32_t frames);
// 1: the clock stops where it is; 0: it goes on from there (no jump).
void virtual_device_set_stalled(int stalled);
// The byte counter's value at open, reset and start_loop (default 0), e.g.
// just below 2^32 to make the counter wrap soon after playback starts.
void virtual_device_set_counter_origin(uint32_t bytes);
// 1: open fails (as with no sound card); 0 (default): open succeeds.
void virtual_device_set_fail_open(int fail);
// The device fails as a real one whose sound server went away: the clock
// stops where it is and, while a ring loops, `failed` reports 1. Until
// virtual_device_restore_defaults.
void virtual_device_fail_playing(void);

// Starts a capture of up to `max_bytes` bytes of what the device plays from
// the next start_loop or from the ring it plays now (earlier capture
// dropped). 1 when the buffer was allocated. Call while nothing plays.
int virtual_device_capture_begin(size_t max_bytes);
// Bytes captured so far; that many bytes of virtual_device_capture_data()
// are final and may be read from any thread.
size_t virtual_device_capture_size(void);
const uint8_t* virtual_device_capture_data(void);
// Releases the capture buffer. Call while nothing plays.
void virtual_device_capture_end(void);

// Position queries answered so far (for a test to wait until the streaming
// thread has looked again after an advance).
uint32_t virtual_device_position_queries(void);
// The rate of the last successful open; 0 before.
int32_t virtual_device_rate(void);
// 1 while the device loops a ring (between start_loop and reset or close).
int virtual_device_looping(void);
// Frames played since start_loop, not wrapped (the clock's own count).
uint64_t virtual_device_frames_played(void);

// Every control back to its default (steady clock, not stalled, origin 0,
// open succeeds, not failed) and the capture released. Call while nothing plays.
void virtual_device_restore_defaults(void);

}  // namespace xmplayer
