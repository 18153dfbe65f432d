// virtual_device.cpp — audio_device_virtual: a device without a sound card.
// It "plays" the ring on a clock (steady time at the rate, or frames a test
// advances) and can keep a bounded copy of what it played, in play order.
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
#include "output/virtual_device.h"

#include <atomic>
#include <cstring>
#include "output/audio_device.h"
#include "output/platform_thread.h"
#include "xm_alloc.h"

namespace {

// A lock for the device's short sections (one copy of at most a ring's
// worth of frames, one clock reading). A flag and not a std::mutex: the
// size build links no thread library layer. A waiter spins briefly, then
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
std::atomic<int> manual_clock{0};
std::atomic<int> stalled{0};
std::atomic<uint32_t> counter_origin{0};
std::atomic<int> fail_open{0};
std::atomic<int> fail_playing{0};

// ---- device state (set by open/start_loop/reset on the application thread
// while no streaming thread runs; read by position_bytes) ----
std::atomic<int32_t> open_rate{0};
std::atomic<const int16_t*> ring{nullptr};
std::atomic<uint64_t> ring_frames{0};
std::atomic<uint64_t> manual_frames{0};   // frames played, manual clock
// Steady clock in one word, so that a reader never sees half a change:
// running: (origin_ns << 1), the steady-clock time at which frame 0 played;
// stalled: (elapsed_ns << 1) | 1, the play time at which the clock stopped.
std::atomic<uint64_t> clock_word{1};
std::atomic<uint32_t> queries{0};

// ---- capture (buffer set up while nothing plays; filled by the thread
// that asks for the position) ----
FlagLock capture_lock;                    // held while a question copies
uint8_t* capture_buffer = nullptr;
size_t capture_capacity = 0;              // bytes, a multiple of 4
std::atomic<size_t> capture_length{0};    // bytes final in capture_buffer
uint64_t capture_next_frame = 0;          // next played frame to copy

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
  else
    clock_word.store(now_ns() << 1, std::memory_order_release);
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

const AudioDeviceOps audio_device_virtual = {"virtual", vd_open, vd_start_loop, vd_position_bytes,
                                             vd_reset, vd_close, vd_failed};

void virtual_device_set_manual_clock(int manual) { manual_clock.store(manual ? 1 : 0); }

void virtual_device_advance(uint32_t frames) {
  if (stalled.load(std::memory_order_relaxed)) return;
  manual_frames.fetch_add(frames, std::memory_order_acq_rel);
}

void virtual_device_set_stalled(int stall) {
  FlagGuard guard(clock_lock);
  const int want = stall ? 1 : 0;
  if (stalled.exchange(want) == want) return;
  const uint64_t word = clock_word.load(std::memory_order_acquire);
  const uint64_t now = now_ns();
  if (want) {
    if (!(word & 1)) clock_word.store(((now - (word >> 1)) << 1) | 1, std::memory_order_release);
  } else if (word & 1) {
    clock_word.store((now - (word >> 1)) << 1, std::memory_order_release);
  }
}

void virtual_device_set_counter_origin(uint32_t bytes) { counter_origin.store(bytes); }
void virtual_device_set_fail_open(int fail) { fail_open.store(fail ? 1 : 0); }

void virtual_device_fail_playing(void) {
  virtual_device_set_stalled(1);
  fail_playing.store(1, std::memory_order_release);
}

int virtual_device_capture_begin(size_t max_bytes) {
  virtual_device_capture_end();
  max_bytes &= ~static_cast<size_t>(3);
  if (max_bytes == 0) return 0;
  capture_buffer = static_cast<uint8_t*>(xm_calloc(max_bytes, 1));
  if (!capture_buffer) return 0;
  capture_capacity = max_bytes;
  capture_next_frame = 0;
  return 1;
}

size_t virtual_device_capture_size(void) { return capture_length.load(std::memory_order_acquire); }
const uint8_t* virtual_device_capture_data(void) { return capture_buffer; }

void virtual_device_capture_end(void) {
  xm_dealloc(capture_buffer);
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
  virtual_device_set_stalled(0);
  manual_clock.store(0);
  counter_origin.store(0);
  fail_open.store(0);
  fail_playing.store(0);
  virtual_device_capture_end();
}
