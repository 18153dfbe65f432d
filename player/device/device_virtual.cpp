// device_virtual.cpp — audio_device_virtual: a device without a sound card.
// It "plays" the ring on a clock (steady time at the rate, or frames a test
// advances) and can keep a bounded copy of what it played, in play order.
// The controls that tests use to drive it are not part of the library: they
// are in the test-only library (testing/virtual_device_controls.cpp).
//
// Why the capture does not race with the renderer: the capture copies ring
// bytes inside position_bytes, i.e. on the thread that asks for the position
// (mostly the streaming thread; xm_play asks once before the ring is handed
// over, and xm_get_frames_played asks from the application thread while the
// module plays). The streaming thread renders only blocks that an earlier
// position answer showed the device to have left, never the block it is in,
// and it renders between two questions, never during one; every answer
// first copies everything played up to it. So the bytes a question copies
// are not being rendered (short of a stall longer than the ring, when the
// device plays stale blocks anyway), and they were rendered before an
// earlier question. The copying itself is serialised by capture_lock, so
// that questions from two threads neither copy the same frames twice nor
// skip any, and the lock orders the renders before the copy. It is taken
// only while a capture is set up. The manual clock is atomics only, the
// steady clock's questions take clock_lock (never held while rendering); a
// test that advances the manual clock from its own thread never touches the
// ring.
#include "device/virtual_device_state.h"

#include <cstring>
#include "device/audio_device.h"
#include "platform/thread.h"

namespace xmplayer {

namespace virtual_device_state {

std::atomic<int> manual_clock{0};
std::atomic<int> stalled{0};
std::atomic<uint32_t> counter_origin{0};
std::atomic<int> fail_open{0};
std::atomic<int> fail_playing{0};
std::atomic<int32_t> open_rate{0};
std::atomic<const int16_t*> ring{nullptr};
std::atomic<uint64_t> ring_frames{0};
std::atomic<uint64_t> manual_frames{0};
std::atomic<uint64_t> clock_word{1};
std::atomic<uint32_t> queries{0};
FlagLock capture_lock;
uint8_t* capture_buffer = nullptr;
size_t capture_capacity = 0;
std::atomic<size_t> capture_length{0};
uint64_t capture_next_frame = 0;

uint64_t now_ns(void) { return platform_monotonic_ns(); }

// Frames that `ns` nanoseconds of play last at `rate`, truncated. Split so
// that the product cannot overflow for any run length.
uint64_t frames_in(uint64_t ns, int32_t rate) {
  const uint64_t r = static_cast<uint64_t>(rate > 0 ? rate : 0);
  return (ns / 1000000000ull) * r + (ns % 1000000000ull) * r / 1000000000ull;
}

// Steady clock: a real device plays only while its process runs (its
// callback thread stops with the process, on Ctrl-Z or a suspend), and so
// must this one. While a ring loops, the streaming thread asks for the
// position every few milliseconds; a longer silence than STOPPED_GAP_NS
// between two questions means that the process was not running, and that
// time is taken out of the clock (its origin moves on by the gap). The gap
// is shorter than the ring (about two seconds), so a process that was
// stopped never finds the device more than a ring ahead of what it
// rendered, and far longer than a busy machine delays a thread. The
// questions of both threads take clock_lock, so that the time read and the
// origin moved belong together and the count never goes back.
constexpr uint64_t STOPPED_GAP_NS = 1000000000ull;
FlagLock clock_lock;
std::atomic<uint64_t> last_question_ns{0};  // 0: none since the clock started

uint64_t played_frames(void) {
  if (!ring.load(std::memory_order_acquire)) return 0;
  if (manual_clock.load(std::memory_order_relaxed)) return manual_frames.load(std::memory_order_acquire);
  FlagGuard guard(clock_lock);
  const uint64_t now = now_ns();
  uint64_t word = clock_word.load(std::memory_order_acquire);
  const uint64_t last = last_question_ns.exchange(now, std::memory_order_acq_rel);
  if (!(word & 1) && last != 0 && now > last && now - last > STOPPED_GAP_NS) {
    word += (now - last) << 1;
    clock_word.store(word, std::memory_order_release);
  }
  const uint64_t value = word >> 1;
  const uint64_t elapsed = (word & 1) ? value : now > value ? now - value : 0;
  return frames_in(elapsed, open_rate.load(std::memory_order_relaxed));
}

}  // namespace virtual_device_state

namespace {

using namespace virtual_device_state;

void capture_upto(uint64_t frames) {
  if (!capture_buffer) return;
  FlagGuard guard(capture_lock);
  const int16_t* data = ring.load(std::memory_order_acquire);
  const uint64_t length = ring_frames.load(std::memory_order_relaxed);
  if (!data || length == 0) return;
  size_t have = capture_length.load(std::memory_order_relaxed);
  while (capture_next_frame < frames && have < capture_capacity) {
    const uint64_t at = capture_next_frame % length;
    uint64_t count = length - at;
    if (count > frames - capture_next_frame) count = frames - capture_next_frame;
    const uint64_t room = (capture_capacity - have) / 4;
    if (count > room) count = room;
    std::memcpy(capture_buffer + have, data + at * 2, static_cast<size_t>(count) * 4);
    have += static_cast<size_t>(count) * 4;
    capture_next_frame += count;
  }
  capture_length.store(have, std::memory_order_release);
}

void start_clock(void) {
  manual_frames.store(0, std::memory_order_release);
  last_question_ns.store(0, std::memory_order_release);
  if (stalled.load(std::memory_order_relaxed))
    clock_word.store(1, std::memory_order_release);  // stopped at play time 0
  else clock_word.store(now_ns() << 1, std::memory_order_release);
}

void vd_reset(void) {
  ring.store(nullptr, std::memory_order_release);
  ring_frames.store(0, std::memory_order_relaxed);
  manual_frames.store(0, std::memory_order_release);
}

int vd_open(int32_t rate) {
  vd_reset();
  if (fail_open.load(std::memory_order_relaxed) || rate <= 0) return 0;
  open_rate.store(rate, std::memory_order_relaxed);
  return 1;
}

int vd_start_loop(const int16_t* data, uint32_t bytes) {
  if (!data || bytes < 4 || open_rate.load(std::memory_order_relaxed) <= 0) return 0;
  vd_reset();
  capture_next_frame = 0;
  ring_frames.store(bytes / 4, std::memory_order_relaxed);
  start_clock();
  ring.store(data, std::memory_order_release);
  return 1;
}

uint32_t vd_position_bytes(void) {
  const uint64_t frames = played_frames();
  capture_upto(frames);
  queries.fetch_add(1, std::memory_order_acq_rel);
  // EXACT: the counter is bytes modulo 2^32 from the chosen origin, as a
  // wave-out position counts.
  return counter_origin.load(std::memory_order_relaxed) + static_cast<uint32_t>(frames * 4);
}

int vd_failed(void) {
  return fail_playing.load(std::memory_order_acquire) && ring.load(std::memory_order_acquire) != nullptr;
}

void vd_close(void) {
  vd_reset();
  open_rate.store(0, std::memory_order_relaxed);
}

}  // namespace

const AudioDeviceOps audio_device_virtual = {"virtual", vd_open,  vd_start_loop, vd_position_bytes,
                                             vd_reset,  vd_close, vd_failed};

}  // namespace xmplayer
