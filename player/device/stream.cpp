// stream.cpp — the streaming thread and its start and stop: the device
// loops the player's ring while the thread re-renders, oldest first, every
// block the device has left. The thread allocates nothing, takes no lock
// and waits for nothing but its sleep.
#include "device/session.h"

#include "engine/renderer.h"

namespace xmplayer {

OutputSession session;

namespace {

constexpr int32_t POLL_MS = 5;  // the streaming thread's look at the device

// The streaming thread: looks at the device every POLL_MS and re-renders,
// oldest first, every block the device has left since the last look.
void stream_thread(void* argument) {
  XmModule* module = static_cast<XmModule*>(argument);
  Renderer* r = module->renderer;
  const AudioDeviceOps* device = session.streaming_device;
  const uint64_t ring_frames =
      static_cast<uint64_t>(r->ring_blocks) * static_cast<uint64_t>(module->geometry.block_frames);
  const uint64_t block_frames = static_cast<uint64_t>(module->geometry.block_frames);
  uint32_t last_bytes = session.start_bytes;
  uint64_t played_bytes = 0;  // since the ring was handed over
  while (!session.stop_request.load(std::memory_order_acquire)) {
    const uint32_t bytes = device->position_bytes();
    // The counter is unsigned 32-bit and wraps after 2^32 bytes (6.8 hours
    // at 44100 Hz); 2^30 frames is no multiple of the ring, so the mapping
    // runs on the 64-bit count of bytes played, grown by wrapping deltas.
    played_bytes += static_cast<uint32_t>(bytes - last_bytes);
    session.played_bytes.store(played_bytes, std::memory_order_release);
    last_bytes = bytes;
    const int32_t playing = static_cast<int32_t>(((played_bytes / 4) % ring_frames) / block_frames);
    // Catch up to the block being played, with the mutes the ring ahead
    // has; stop_request is not looked at inside, so a stop waits at most
    // for this loop.
    while (r->fill_block.load(std::memory_order_relaxed) != playing) {
      session.render_busy.store(1, std::memory_order_seq_cst);
      playback_render_next(module, 0);
      session.render_busy.store(0, std::memory_order_release);
    }
    // A mute change is heard from the block after the one being played:
    // the ring ahead is rendered again with the new mask. (Without a
    // checkpoint for it, which device playback always has, the new blocks
    // take the mask as they come.)
    const uint64_t mask = mute_mask_now(module);
    if (mask != module->applied_mute_mask) {
      session.render_busy.store(1, std::memory_order_seq_cst);
      if (!playback_remix_ahead(module, playing, mask)) apply_mutes(module, mask);
      session.render_busy.store(0, std::memory_order_release);
    }
    platform_sleep_ms(POLL_MS);
  }
  session.thread_idle.store(1, std::memory_order_release);
}

}  // namespace

int32_t start_streaming(XmModule* module, const AudioDeviceOps* device) {
  Renderer* r = module->renderer;
  // The counter of an opened or reset device stands at its zero now; the
  // block mapping and the frames played count from this reading.
  session.start_bytes = device->position_bytes();
  session.played_bytes.store(0, std::memory_order_relaxed);
  const uint32_t ring_bytes =
      static_cast<uint32_t>(r->ring_blocks) * static_cast<uint32_t>(module->geometry.block_frames) * 4;
  if (!device->start_loop(r->pcm_ring, ring_bytes)) {
    device->reset();
    playback_release(module);
    return 0;
  }
  session.streaming_device = device;
  session.playing = module;

  session.stop_request.store(0, std::memory_order_release);
  session.thread_idle.store(0, std::memory_order_release);
  int started = 0;
  if (session.thread_start_failures.load() > 0) {
    session.thread_start_failures.fetch_sub(1);
  } else {
    started = platform_thread_start(&session.thread, stream_thread, module);
  }
  if (!started) {
    session.thread_idle.store(1, std::memory_order_release);
    stop_streaming();  // silences the device
    playback_release(module);
    return 0;
  }
  return 1;
}

void stop_streaming(void) {
  // The thread looks at stop_request once per poll, never inside a
  // catch-up or a re-render: the join waits for at most one poll and the
  // block in hand, and the thread's last store has set thread_idle.
  session.stop_request.store(1, std::memory_order_seq_cst);
  if (session.thread.started) platform_thread_join(&session.thread);
  // Silence the device and take the ring from it before the ring goes: a
  // later xm_play hands the device a fresh ring with its counter at zero.
  if (session.streaming_device) {
    session.streaming_device->reset();
    session.streaming_device = nullptr;
  }
  session.playing = nullptr;
}

int64_t streamed_frames(const XmModule* player) {
  // Only live playback has a device taking frames (not offline rendering).
  if (!player || player != session.playing || !session.streaming_device ||
      session.thread_idle.load(std::memory_order_acquire))
    return 0;
  // The thread's count at its last look, and what the device took since:
  // the counter read now, less the reading that count ends at (both modulo
  // 2^32, as the counter wraps; between two looks it moves far less).
  const uint64_t counted = session.played_bytes.load(std::memory_order_acquire);
  const uint32_t now = session.streaming_device->position_bytes();
  const uint32_t since = now - (session.start_bytes + static_cast<uint32_t>(counted));
  return static_cast<int64_t>((counted + since) / 4);
}

}  // namespace xmplayer
