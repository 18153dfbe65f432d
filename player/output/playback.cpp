// playback.cpp — playback control and streaming: xm_play / xm_stop, the
// block renderer, the streaming thread and the position queries. Owns the
// PCM ring (int16 frames), the float mix buffer (two floats per frame, in
// 16-bit sample units) and the per-block position snapshots; reaches the
// device only through the AudioDeviceOps that xm_audio_open opened.
//
// Threads: the application thread calls everything public. While a module
// plays, the streaming thread alone renders (module playback fields,
// channels, voices, buffers, fill_block, play_block, snapshots); before it
// starts and after it is joined, the application thread does. The three
// flags and the published position are the only values both touch at once.
#include "output/playback.h"

#include <cstring>
#include <thread>
#include "mix/mix_voice.h"
#include "output/audio_device.h"
#include "output/audio_geometry.h"
#include "output/platform_thread.h"
#include "replay/xm_channel.h"
#include "replay/xm_clock.h"
#include "xm_alloc.h"
#include "xm_player.h"

// ---- program-wide playback state (see playback.h for who writes it) ----
XmModule* playing_module = nullptr;
int16_t* pcm_ring = nullptr;
float* mix_buffer = nullptr;
PositionSnapshot* position_snapshots = nullptr;
std::atomic<int32_t> fill_block{0};
std::atomic<int32_t> play_block{0};
std::atomic<uint8_t> stop_request{0};
std::atomic<uint8_t> render_busy{0};
std::atomic<uint8_t> thread_exited{1};
std::atomic<int32_t> playback_thread_start_failures{0};

namespace {

constexpr int32_t POLL_MS = 5;           // the streaming thread's look at the device
constexpr size_t MIX_ALIGN = 16;         // the resampler's alignment of mix_buffer
constexpr size_t MIX_SLACK = 256;        // bytes allocated beyond the frames

void* mix_allocation = nullptr;                  // what mix_buffer was carved from
const AudioDeviceOps* stream_device = nullptr;   // the device looping pcm_ring; null when none
PlatformThread stream_thread_record{};
// The device's byte counter just before the ring was handed over: the zero
// of the block mapping. Written before the thread starts.
uint32_t stream_start_bytes = 0;

// The end of the current playback in frames from the song's first frame
// (-1: none) and the frames rendered so far: from the end frame on nothing
// is ticked or mixed, so the device receives exact silence. The renderer's
// state, set by play start while nothing renders.
int64_t end_frame = -1;
int64_t frames_rendered = 0;

// Frames the device has taken since play start, counted past its 32-bit
// byte counter (application thread, xm_get_frames_played).
uint32_t counted_last_bytes = 0;
uint64_t counted_bytes = 0;

// The snapshot the queries report, in one word so that a query never mixes
// two renders: bits 0-7 order, 8-15 row, 32-63 time_ms; 0 when stopped. The
// packed snapshot array itself is touched only by the rendering thread.
std::atomic<uint64_t> audible_position{0};

int32_t ring_blocks(void) { return buffer_frames / block_frames; }

void release_buffers(void) {
  xm_dealloc(mix_allocation);
  mix_allocation = nullptr;
  mix_buffer = nullptr;
  xm_dealloc(pcm_ring);
  pcm_ring = nullptr;
  xm_dealloc(position_snapshots);
  position_snapshots = nullptr;
  playing_module = nullptr;
  audible_position.store(0, std::memory_order_release);
}

void publish_position(int32_t block) {
  const PositionSnapshot snap = position_snapshots[block];
  const uint64_t word = static_cast<uint64_t>(snap.order) | (static_cast<uint64_t>(snap.row) << 8) |
                        (static_cast<uint64_t>(static_cast<uint32_t>(snap.time_ms)) << 32);
  audible_position.store(word, std::memory_order_release);
}

// The streaming thread: looks at the device every POLL_MS and re-renders,
// oldest first, every block the device has left since the last look. It
// allocates nothing, takes no lock and waits for nothing but its sleep.
void stream_thread(void*) {
  const AudioDeviceOps* device = stream_device;
  const uint64_t ring_frames = static_cast<uint64_t>(buffer_frames);
  uint32_t last_bytes = stream_start_bytes;
  uint64_t played_bytes = 0;  // since the ring was handed over
  while (!stop_request.load(std::memory_order_acquire)) {
    const uint32_t bytes = device->position_bytes();
    // The counter is unsigned 32-bit and wraps after 2^32 bytes (6.8 hours
    // at 44100 Hz); 2^30 frames is no multiple of the ring, so the mapping
    // runs on the 64-bit count of bytes played, grown by wrapping deltas.
    played_bytes += static_cast<uint32_t>(bytes - last_bytes);
    last_bytes = bytes;
    const int32_t playing = static_cast<int32_t>(((played_bytes / 4) % ring_frames) / block_frames);
    // Catch up to the block being played; stop_request is not looked at
    // inside, so a stop waits at most for this loop.
    while (fill_block.load(std::memory_order_relaxed) != playing) {
      render_busy.store(1, std::memory_order_seq_cst);
      playback_render_next();
      render_busy.store(0, std::memory_order_release);
    }
    platform_sleep_ms(POLL_MS);
  }
  thread_exited.store(1, std::memory_order_release);
}

}  // namespace

void render_block(void) {
  XmModule* module = playing_module;
  const int32_t block = fill_block.load(std::memory_order_relaxed);
  const size_t first = static_cast<size_t>(block) * static_cast<size_t>(block_frames);
  float* out = mix_buffer + first * 2;
  std::memset(out, 0, static_cast<size_t>(block_frames) * 2 * sizeof(float));

  // With an end, the frames from the end frame on keep their zeros.
  int32_t limit = block_frames;
  if (end_frame >= 0) {
    const int64_t room = end_frame - frames_rendered;
    limit = room <= 0 ? 0 : room < block_frames ? static_cast<int32_t>(room) : block_frames;
  }
  frames_rendered += block_frames;

  int32_t left = module->samples_left;
  int32_t done = 0;
  while (done < limit) {
    if (left == 0) {
      module->tick_handler(module);
      // Read after the tick, so that a tempo set in it sets its own length.
      // SAFETY: the clock keeps samples_per_tick >= 1 for every module; at
      // 0 this loop would make no progress.
      left = module->samples_per_tick;
    }
    const int32_t span = left > limit - done ? limit - done : left;
    mix_block(out + static_cast<size_t>(done) * 2, span, xm_mixed_voices(module->num_channels));
    done += span;
    left -= span;
    // EXACT: truncation per span of span * seconds_per_sample * 1000 in
    // double, seconds_per_sample widened from its single-precision value
    // (just below 1/44100): a span of 882 frames adds 19, not 20. The sum
    // wraps like the unsigned count it is (after 24.8 days).
    const int32_t add = static_cast<int32_t>(static_cast<double>(span) *
                                             static_cast<double>(seconds_per_sample) * 1000.0);
    module->time_ms = static_cast<int32_t>(static_cast<uint32_t>(module->time_ms) + static_cast<uint32_t>(add));
  }

  PositionSnapshot& snap = position_snapshots[block];
  snap.order = static_cast<uint8_t>(module->order & 0xFF);
  snap.row = static_cast<uint8_t>(module->row & 0xFF);
  snap.time_ms = module->time_ms;
  module->samples_left = left;

  mix_to_pcm16(pcm_ring + first * 2, out, block_frames);
  const int32_t next = block + 1;
  fill_block.store(next >= ring_blocks() ? 0 : next, std::memory_order_relaxed);
}

void playback_render_next(void) {
  render_block();
  int32_t next = play_block.load(std::memory_order_relaxed) + 1;
  if (next >= ring_blocks()) next = 0;
  play_block.store(next, std::memory_order_release);
  publish_position(next);
}

int playback_prepare(XmModule* module, int64_t end_frames) {
  // The geometry comes from xm_audio_open or xm_render_begin, which refuse
  // rates that give no block; this only guards a call before either.
  if (block_frames <= 0 || buffer_frames < block_frames) return 0;
  xm_reset_play_state(module);
  xm_reset_voices();
  xm_reset_channels(module);
  playing_module = module;

  const int32_t blocks = ring_blocks();
  position_snapshots = static_cast<PositionSnapshot*>(xm_calloc(static_cast<size_t>(blocks), sizeof(PositionSnapshot)));
  pcm_ring = static_cast<int16_t*>(xm_calloc(static_cast<size_t>(buffer_frames) * 2, sizeof(int16_t)));
  mix_allocation = xm_calloc(static_cast<size_t>(buffer_frames) * 8 + MIX_SLACK, 1);
  if (!position_snapshots || !pcm_ring || !mix_allocation) {
    release_buffers();
    return 0;
  }
  const uintptr_t raw = reinterpret_cast<uintptr_t>(mix_allocation);
  mix_buffer = reinterpret_cast<float*>((raw + MIX_ALIGN - 1) & ~static_cast<uintptr_t>(MIX_ALIGN - 1));

  // Pre-render the whole ring, blocks 0 .. blocks-1; the first call runs
  // tick 0 of order 0, row 0 before its first frame.
  end_frame = end_frames < 0 ? -1 : end_frames;
  frames_rendered = 0;
  fill_block.store(0, std::memory_order_relaxed);
  play_block.store(0, std::memory_order_relaxed);
  do {
    render_block();
  } while (fill_block.load(std::memory_order_relaxed) != 0);
  publish_position(0);
  return 1;
}

namespace {

// xm_play and xm_play_frames: play start with an end (-1: none).
int32_t play_start(XmModule* module, int64_t end_frames) {
  if (!module) return 0;
  xm_stop(module);
  const AudioDeviceOps* device = audio_open_device;
  if (!device) return 0;
  if (!playback_prepare(module, end_frames)) return 0;

  // The counter of an opened or reset device stands at its zero now; the
  // block mapping and the frames played count from this reading.
  stream_start_bytes = device->position_bytes();
  counted_last_bytes = stream_start_bytes;
  counted_bytes = 0;
  if (!device->start_loop(pcm_ring, static_cast<uint32_t>(buffer_frames) * 4)) {
    device->reset();
    release_buffers();
    return 0;
  }
  stream_device = device;

  stop_request.store(0, std::memory_order_release);
  thread_exited.store(0, std::memory_order_release);
  int started = 0;
  if (playback_thread_start_failures.load() > 0) {
    playback_thread_start_failures.fetch_sub(1);
  } else {
    started = platform_thread_start(&stream_thread_record, stream_thread, nullptr);
  }
  if (!started) {
    thread_exited.store(1, std::memory_order_release);
    xm_stop(module);  // silences the device and releases the buffers
    return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

int32_t xm_play(XmModule* module) { return play_start(module, -1); }

int32_t xm_play_frames(XmModule* module, int64_t end_frames) {
  return play_start(module, end_frames < 0 ? -1 : end_frames);
}

int64_t xm_get_frames_played(XmModule* module) {
  // Only live playback has a device taking frames (not offline rendering).
  if (!module || !stream_device || thread_exited.load(std::memory_order_acquire)) return 0;
  // The counter wraps modulo 2^32; between two queries it moves far less,
  // so the unsigned difference is the bytes played meanwhile.
  const uint32_t bytes = stream_device->position_bytes();
  counted_bytes += static_cast<uint32_t>(bytes - counted_last_bytes);
  counted_last_bytes = bytes;
  return static_cast<int64_t>(counted_bytes / 4);
}

int32_t xm_stop(XmModule* module) {
  if (!module) return 0;
  stop_request.store(1, std::memory_order_seq_cst);
  while (render_busy.load(std::memory_order_acquire)) std::this_thread::yield();
  if (stream_thread_record.started) {
    // The thread ends within one poll and one catch-up. Testing the flag
    // every 1 ms (rather than every 50) makes a stop, and so a play after a
    // play, take about one poll; the join then releases the thread.
    while (!thread_exited.load(std::memory_order_acquire)) platform_sleep_ms(1);
    platform_thread_join(&stream_thread_record);
  }
  // Silence the device and take the ring from it before the ring goes: a
  // later xm_play hands the device a fresh ring with its counter at zero.
  if (stream_device) {
    stream_device->reset();
    stream_device = nullptr;
  }
  render_offline_release();
  release_buffers();
  return 1;
}

int32_t xm_get_order(XmModule* module) {
  if (!module) return 0;
  return static_cast<int32_t>(audible_position.load(std::memory_order_acquire) & 0xFF);
}

int32_t xm_get_row(XmModule* module) {
  if (!module) return 0;
  return static_cast<int32_t>((audible_position.load(std::memory_order_acquire) >> 8) & 0xFF);
}

int32_t xm_get_time_ms(XmModule* module) {
  if (!module) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(audible_position.load(std::memory_order_acquire) >> 32));
}

}  // extern "C"
