// playback.cpp — playback control and streaming: the block renderer of a
// module (its ring, float mix buffer and position snapshots), the exact
// seek, xm_play / xm_stop, the streaming thread and the position queries.
// Reaches the device only through the AudioDeviceOps that xm_audio_open
// opened, and serves one module at a time there.
//
// Threads: each module is rendered by one thread at a time. While a module
// streams to the device, the streaming thread alone renders it (playback
// fields, channels, voices, renderer); before it starts and after it is
// joined, the application thread does. The three flags and the published
// position are the only values both touch at once.
#include "output/playback.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include "mix/mix_voice.h"
#include "output/audio_device.h"
#include "output/platform_thread.h"
#include "replay/xm_channel.h"
#include "replay/xm_clock.h"
#include "replay/xm_voice_update.h"
#include "xm_alloc.h"
#include "xm_player.h"

// ---- the device path (see playback.h for who writes it) ----
XmModule* playing_module = nullptr;
std::atomic<uint8_t> stop_request{0};
std::atomic<uint8_t> render_busy{0};
std::atomic<uint8_t> thread_exited{1};
std::atomic<int32_t> playback_thread_start_failures{0};

namespace {

constexpr int32_t POLL_MS = 5;     // the streaming thread's look at the device
constexpr size_t MIX_ALIGN = 16;   // the resampler's alignment of mix_buffer
constexpr size_t MIX_SLACK = 256;  // bytes allocated beyond the frames

const AudioDeviceOps* stream_device = nullptr;  // the device looping the ring; null when none
PlatformThread stream_thread_record{};
// The device's byte counter just before the ring was handed over: the zero
// of the block mapping. Written before the thread starts.
uint32_t stream_start_bytes = 0;

// Frames the device has taken since play start, counted past its 32-bit
// byte counter (application thread, xm_get_frames_played).
uint32_t counted_last_bytes = 0;
uint64_t counted_bytes = 0;

void free_renderer(XmRenderer* r) {
  if (!r) return;
  xm_dealloc(r->mix_allocation);
  xm_dealloc(r->pcm_ring);
  xm_dealloc(r->position_snapshots);
  xm_dealloc(r->block_levels);
  xm_dealloc(r->start_finetunes);
  xm_dealloc(r->checkpoints);
  xm_dealloc(r->checkpoint_finetunes);
  r->~XmRenderer();
  xm_dealloc(r);
}

void publish_position(XmModule* module, XmRenderer* r, int32_t block) {
  const PositionSnapshot snap = r->position_snapshots[block];
  const uint64_t word = static_cast<uint64_t>(snap.order) | (static_cast<uint64_t>(snap.row) << 8) |
                        (static_cast<uint64_t>(static_cast<uint32_t>(snap.time_ms)) << 32);
  std::atomic_ref<uint64_t>(module->audible_position).store(word, std::memory_order_release);
  const uint8_t* levels = r->block_levels + static_cast<size_t>(block) * XM_MAX_CHANNELS;
  for (int32_t c = 0; c < XM_MAX_CHANNELS; ++c)
    std::atomic_ref<uint8_t>(module->audible_levels[c]).store(levels[c], std::memory_order_relaxed);
}

// The channels' levels at the end of a block: the louder of each
// channel's two voices (volume 0..127, doubled), 0 where a voice is idle.
void store_levels(const XmModule* module, uint8_t* levels) {
  const int32_t offset = xm_voice_pair_offset(module->num_channels);
  for (int32_t c = 0; c < XM_MAX_CHANNELS; ++c) {
    int32_t level = 0;
    if (c < module->num_channels) {
      for (const MixVoice* v : {&module->voices[c], &module->voices[c + offset]}) {
        const int32_t volume = v->sample ? v->volume : 0;
        if (volume > level) level = volume;
      }
    }
    levels[c] = static_cast<uint8_t>(level < 0 ? 0 : level > 127 ? 254 : level * 2);
  }
}

uint64_t mute_mask_now(XmModule* module) {
  return std::atomic_ref<uint64_t>(module->channel_mute_mask).load(std::memory_order_acquire);
}

// The voices of the channels muted in `mask` (offline: the mask read before
// each block; streaming: the mask the ring ahead is rendered with).
void apply_mutes(XmModule* module, uint64_t mask) {
  if (mask == module->applied_mute_mask) return;
  module->applied_mute_mask = mask;
  for (int32_t v = 0; v < XM_NUM_VOICES; ++v) {
    const int32_t channel = xm_voice_channel(v, module->num_channels);
    module->voice_muted[v] = channel < 64 && ((mask >> channel) & 1) != 0 ? 1 : 0;
  }
}

// ---- checkpoints (device playback) ----
// Song blocks between two checkpoints: a re-render after a mute change
// steps at most CHECKPOINT_BLOCKS - 1 blocks (without mixing) to reach the
// block it starts at.
constexpr int32_t CHECKPOINT_BLOCKS = 10;
constexpr int32_t CHECKPOINT_VOICES = 2 * XM_MIXED_VOICES;  // voices a module of 64 channels uses

}  // namespace

// The song's state at the start of one block: everything that rendering
// the song writes (the module's clock and position fields, its channels,
// the voices in use, the finetunes of its samples, kept beside it in the
// renderer) and the renderer's frame count, which the playback's end is
// measured against. The mute mask is not part of it: a muted voice is
// stepped exactly as a mixed one advances, so the state does not depend
// on the mutes.
struct PlaybackCheckpoint {
  int64_t block;  // song block (frames_rendered / block_frames) at whose start it was taken; -1: none
  int64_t frames_rendered;
  int32_t samples_left;
  int32_t samples_per_tick;
  int32_t global_volume;
  uint8_t global_volume_slide_memory;
  int32_t tick;
  int32_t speed;
  int32_t bpm;
  int32_t row;
  int32_t order;
  int32_t pattern_delay_ticks;
  int32_t next_row;
  int32_t next_order;
  int32_t time_ms;
  XmChannel channels[XM_MAX_CHANNELS];
  MixVoice voices[CHECKPOINT_VOICES];
};

namespace {

// The module's clock and position fields, between a module and a
// checkpoint (either way).
template <typename To, typename From>
void copy_song_fields(To& to, const From& from) {
  to.samples_left = from.samples_left;
  to.samples_per_tick = from.samples_per_tick;
  to.global_volume = from.global_volume;
  to.global_volume_slide_memory = from.global_volume_slide_memory;
  to.tick = from.tick;
  to.speed = from.speed;
  to.bpm = from.bpm;
  to.row = from.row;
  to.order = from.order;
  to.pattern_delay_ticks = from.pattern_delay_ticks;
  to.next_row = from.next_row;
  to.next_order = from.next_order;
  to.time_ms = from.time_ms;
}

int32_t checkpoint_channels(const XmModule* module) {
  return module->num_channels < 0 ? 0 : module->num_channels < XM_MAX_CHANNELS ? module->num_channels : XM_MAX_CHANNELS;
}

int32_t checkpoint_voices(const XmModule* module) {
  const int32_t count = xm_mixed_voices(module->num_channels);
  return count < CHECKPOINT_VOICES ? count : CHECKPOINT_VOICES;
}

void save_checkpoint(XmModule* module, XmRenderer* r, int64_t block) {
  const int32_t slot = static_cast<int32_t>((block / CHECKPOINT_BLOCKS) % r->checkpoint_count);
  PlaybackCheckpoint& c = r->checkpoints[slot];
  c.block = block;
  c.frames_rendered = r->frames_rendered;
  copy_song_fields(c, *module);
  std::memcpy(c.channels, module->channels, static_cast<size_t>(checkpoint_channels(module)) * sizeof(XmChannel));
  std::memcpy(c.voices, module->voices, static_cast<size_t>(checkpoint_voices(module)) * sizeof(MixVoice));
  int8_t* finetunes = r->checkpoint_finetunes + static_cast<size_t>(slot) * r->start_samples;
  size_t n = 0;
  xm_for_each_own_sample(module, [&](XmSample* s) {
    if (n < r->start_samples) finetunes[n] = s->finetune;
    ++n;
  });
}

void restore_checkpoint(XmModule* module, XmRenderer* r, int32_t slot) {
  const PlaybackCheckpoint& c = r->checkpoints[slot];
  r->frames_rendered = c.frames_rendered;
  copy_song_fields(*module, c);
  std::memcpy(module->channels, c.channels, static_cast<size_t>(checkpoint_channels(module)) * sizeof(XmChannel));
  std::memcpy(module->voices, c.voices, static_cast<size_t>(checkpoint_voices(module)) * sizeof(MixVoice));
  // Written only where E5y changed one since, as rendering writes them.
  const int8_t* finetunes = r->checkpoint_finetunes + static_cast<size_t>(slot) * r->start_samples;
  size_t n = 0;
  xm_for_each_own_sample(module, [&](XmSample* s) {
    if (n < r->start_samples && s->finetune != finetunes[n]) s->finetune = finetunes[n];
    ++n;
  });
}

// Slots for every checkpoint a re-render may need: the newest one at or
// before the block after the playing one, which lies up to a ring and
// CHECKPOINT_BLOCKS behind the newest block rendered.
int32_t checkpoint_slots(int32_t ring_blocks) { return ring_blocks / CHECKPOINT_BLOCKS + 3; }

// Frames each voice still has to be stepped, for the seek: a settled voice
// (no ramp running, none to start) steps the same over one call as over
// several, so its stretches are summed and stepped at once, when the voice
// update is about to change it (module->pending_steps) or at the end. A
// voice in a ramp is stepped stretch by stretch, as mixing would cut it:
// the ramp levels are rounded at the end of each call.
struct PendingSteps {
  int64_t frames[XM_NUM_VOICES];
};

bool settled(const MixVoice& v) {
  return v.ramp_remaining == 0 && v.gain_a - v.ramp_level_a / 256 == 0 && v.gain_b - v.ramp_level_b / 256 == 0;
}

void flush_steps(XmModule* module, PendingSteps& pending) {
  for (int32_t v = 0; v < XM_NUM_VOICES; ++v)
    if (pending.frames[v] != 0) mix_catch_up(&module->voices[v], &pending.frames[v], module->geometry);
}

void step_span(XmModule* module, PendingSteps& pending, int32_t span) {
  const int32_t count = xm_mixed_voices(module->num_channels);
  for (int32_t v = 0; v < count; ++v) {
    MixVoice& voice = module->voices[v];
    if (voice.sample == nullptr) continue;  // idle: a call would do nothing
    if (settled(voice)) {
      pending.frames[v] += span;
    } else {
      mix_catch_up(&voice, &pending.frames[v], module->geometry);
      mix_voice(&voice, nullptr, span, module->geometry);
    }
  }
}

// The song over one block's frames: ticks when due, mixes each stretch
// between ticks into `out` (or, with `pending`, steps the voices instead)
// and advances the module's time. With an end, the frames from the end
// frame on are neither ticked nor mixed.
void run_block(XmModule* module, XmRenderer* r, float* out, PendingSteps* pending = nullptr) {
  const XmGeometry& g = module->geometry;
  const int32_t block_frames = g.block_frames;
  int32_t limit = block_frames;
  if (r->end_frame >= 0) {
    const int64_t room = r->end_frame - r->frames_rendered;
    limit = room <= 0 ? 0 : room < block_frames ? static_cast<int32_t>(room) : block_frames;
  }
  r->frames_rendered += block_frames;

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
    if (pending) {
      step_span(module, *pending, span);
    } else {
      mix_block(module->voices, module->voice_muted, out + static_cast<size_t>(done) * 2, span, g,
                xm_mixed_voices(module->num_channels));
    }
    done += span;
    left -= span;
    // EXACT: truncation per span of span * seconds_per_sample * 1000 in
    // double, seconds_per_sample widened from its single-precision value
    // (just below 1/44100): a span of 882 frames adds 19, not 20. The sum
    // wraps like the unsigned count it is (after 24.8 days).
    const int32_t add =
        static_cast<int32_t>(static_cast<double>(span) * static_cast<double>(g.seconds_per_sample) * 1000.0);
    module->time_ms = static_cast<int32_t>(static_cast<uint32_t>(module->time_ms) + static_cast<uint32_t>(add));
  }
  module->samples_left = left;
}

// Play start's resets, from the start state the renderer keeps.
void restart(XmModule* module, XmRenderer* r) {
  size_t n = 0;
  xm_for_each_own_sample(module, [&](XmSample* s) {
    if (n < r->start_samples) s->finetune = r->start_finetunes[n];
    ++n;
  });
  module->global_volume_slide_memory = r->start_global_volume_slide_memory;
  xm_reset_play_state(module);
  xm_reset_voices(module->voices);
  xm_reset_channels(module);
  r->frames_rendered = 0;
}

// Pre-renders the whole ring, blocks 0 .. ring_blocks-1, from where the song
// stands; the first block of a fresh start runs tick 0 of order 0, row 0
// before its first frame.
void prerender_ring(XmModule* module, XmRenderer* r) {
  // The checkpoints of an earlier start or seek belong to another course of
  // the song; the first block rendered now saves one, whatever its number.
  for (int32_t i = 0; i < r->checkpoint_count; ++i) r->checkpoints[i].block = -1;
  r->checkpoint_next_forced = 1;
  apply_mutes(module, mute_mask_now(module));
  r->fill_block.store(0, std::memory_order_relaxed);
  r->play_block.store(0, std::memory_order_relaxed);
  do {
    render_block(module);
  } while (r->fill_block.load(std::memory_order_relaxed) != 0);
  publish_position(module, r, 0);
}

// The streaming thread: looks at the device every POLL_MS and re-renders,
// oldest first, every block the device has left since the last look. It
// allocates nothing, takes no lock and waits for nothing but its sleep.
void stream_thread(void* argument) {
  XmModule* module = static_cast<XmModule*>(argument);
  XmRenderer* r = module->renderer;
  const AudioDeviceOps* device = stream_device;
  const uint64_t ring_frames =
      static_cast<uint64_t>(r->ring_blocks) * static_cast<uint64_t>(module->geometry.block_frames);
  const uint64_t block_frames = static_cast<uint64_t>(module->geometry.block_frames);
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
    // Catch up to the block being played, with the mutes the ring ahead
    // has; stop_request is not looked at inside, so a stop waits at most
    // for this loop.
    while (r->fill_block.load(std::memory_order_relaxed) != playing) {
      render_busy.store(1, std::memory_order_seq_cst);
      playback_render_next(module, 0);
      render_busy.store(0, std::memory_order_release);
    }
    // A mute change is heard from the block after the one being played:
    // the ring ahead is rendered again with the new mask. (Without a
    // checkpoint for it, which device playback always has, the new blocks
    // take the mask as they come.)
    const uint64_t mask = mute_mask_now(module);
    if (mask != module->applied_mute_mask) {
      render_busy.store(1, std::memory_order_seq_cst);
      if (!playback_remix_ahead(module, playing, mask)) apply_mutes(module, mask);
      render_busy.store(0, std::memory_order_release);
    }
    platform_sleep_ms(POLL_MS);
  }
  thread_exited.store(1, std::memory_order_release);
}

}  // namespace

void render_block(XmModule* module) {
  XmRenderer* r = module->renderer;
  const int32_t block_frames = module->geometry.block_frames;
  const int32_t block = r->fill_block.load(std::memory_order_relaxed);
  const size_t first = static_cast<size_t>(block) * static_cast<size_t>(block_frames);
  float* out = r->mix_buffer + first * 2;
  std::memset(out, 0, static_cast<size_t>(block_frames) * 2 * sizeof(float));
  if (r->checkpoints) {
    const int64_t song_block = r->frames_rendered / block_frames;
    if (r->checkpoint_next_forced || song_block % CHECKPOINT_BLOCKS == 0) save_checkpoint(module, r, song_block);
    r->checkpoint_next_forced = 0;
  }
  run_block(module, r, out);

  PositionSnapshot& snap = r->position_snapshots[block];
  snap.order = static_cast<uint8_t>(module->order & 0xFF);
  snap.row = static_cast<uint8_t>(module->row & 0xFF);
  snap.time_ms = module->time_ms;
  store_levels(module, r->block_levels + static_cast<size_t>(block) * XM_MAX_CHANNELS);

  mix_to_pcm16(r->pcm_ring + first * 2, out, block_frames);
  const int32_t next = block + 1;
  r->fill_block.store(next >= r->ring_blocks ? 0 : next, std::memory_order_relaxed);
}

void playback_render_next(XmModule* module, int reload_mutes) {
  XmRenderer* r = module->renderer;
  if (reload_mutes) apply_mutes(module, mute_mask_now(module));
  render_block(module);
  int32_t next = r->play_block.load(std::memory_order_relaxed) + 1;
  if (next >= r->ring_blocks) next = 0;
  r->play_block.store(next, std::memory_order_release);
  publish_position(module, r, next);
}

int playback_prepare(XmModule* module, int32_t rate, int32_t ring_blocks, int64_t end_frames) {
  if (!xm_rate_supported(rate) || ring_blocks < 1) return 0;
  playback_release(module);
  const XmGeometry geometry = xm_geometry_for(rate);

  void* memory = xm_calloc(1, sizeof(XmRenderer));
  if (!memory) return 0;
  XmRenderer* r = new (memory) XmRenderer{};
  const size_t frames = static_cast<size_t>(ring_blocks) * static_cast<size_t>(geometry.block_frames);
  r->ring_blocks = ring_blocks;
  r->position_snapshots =
      static_cast<PositionSnapshot*>(xm_calloc(static_cast<size_t>(ring_blocks), sizeof(PositionSnapshot)));
  r->block_levels = static_cast<uint8_t*>(xm_calloc(static_cast<size_t>(ring_blocks), XM_MAX_CHANNELS));
  r->pcm_ring = static_cast<int16_t*>(xm_calloc(frames * 2, sizeof(int16_t)));
  r->mix_allocation = xm_calloc(frames * 8 + MIX_SLACK, 1);
  xm_for_each_own_sample(module, [&](XmSample*) { ++r->start_samples; });
  r->start_finetunes = static_cast<int8_t*>(xm_calloc(r->start_samples + 1, 1));
  if (!r->position_snapshots || !r->block_levels || !r->pcm_ring || !r->mix_allocation || !r->start_finetunes) {
    free_renderer(r);
    return 0;
  }
  const uintptr_t raw = reinterpret_cast<uintptr_t>(r->mix_allocation);
  r->mix_buffer = reinterpret_cast<float*>((raw + MIX_ALIGN - 1) & ~static_cast<uintptr_t>(MIX_ALIGN - 1));
  if (ring_blocks > 1) {
    r->checkpoint_count = checkpoint_slots(ring_blocks);
    const size_t slots = static_cast<size_t>(r->checkpoint_count);
    r->checkpoints = static_cast<PlaybackCheckpoint*>(xm_calloc(slots, sizeof(PlaybackCheckpoint)));
    r->checkpoint_finetunes = static_cast<int8_t*>(xm_calloc(slots * r->start_samples + 1, 1));
    if (!r->checkpoints || !r->checkpoint_finetunes) {
      free_renderer(r);
      return 0;
    }
  }
  size_t n = 0;
  xm_for_each_own_sample(module, [&](XmSample* s) { r->start_finetunes[n++] = s->finetune; });
  r->start_global_volume_slide_memory = module->global_volume_slide_memory;
  r->end_frame = end_frames < 0 ? -1 : end_frames;

  module->geometry = geometry;
  module->renderer = r;
  restart(module, r);
  prerender_ring(module, r);
  return 1;
}

void playback_release(XmModule* module) {
  if (!module || !module->renderer) return;
  XmRenderer* r = module->renderer;
  module->renderer = nullptr;
  std::atomic_ref<uint64_t>(module->audible_position).store(0, std::memory_order_release);
  for (int32_t c = 0; c < XM_MAX_CHANNELS; ++c)
    std::atomic_ref<uint8_t>(module->audible_levels[c]).store(0, std::memory_order_relaxed);
  free_renderer(r);
}

void playback_seek(XmModule* module, int64_t frame) {
  XmRenderer* r = module->renderer;
  const int32_t block_frames = module->geometry.block_frames;
  restart(module, r);
  const int64_t block = frame / block_frames;
  PendingSteps pending{};
  module->pending_steps = pending.frames;
  for (int64_t b = 0; b < block; ++b) {
    if (r->end_frame >= 0 && r->frames_rendered >= r->end_frame) {
      // Past the end nothing is ticked or stepped any more.
      r->frames_rendered = block * block_frames;
      break;
    }
    run_block(module, r, nullptr, &pending);  // every voice stepped, muted or not
  }
  module->pending_steps = nullptr;
  flush_steps(module, pending);
  prerender_ring(module, r);
  r->offline_frame = static_cast<int32_t>(frame - block * block_frames);
}

int playback_remix_ahead(XmModule* module, int32_t playing, uint64_t mask) {
  XmRenderer* r = module->renderer;
  if (!r->checkpoints || r->ring_blocks < 2) return 0;
  const int32_t block_frames = module->geometry.block_frames;
  // Ring block `playing` holds song block next - ring_blocks, where `next`
  // is the song block rendered next; the re-render starts one after it.
  const int64_t next = r->frames_rendered / block_frames;
  const int64_t target = next - r->ring_blocks + 1;
  int32_t best = -1;
  for (int32_t i = 0; i < r->checkpoint_count; ++i) {
    const int64_t b = r->checkpoints[i].block;
    if (b >= 0 && b <= target && (best < 0 || b > r->checkpoints[best].block)) best = i;
  }
  if (best < 0) return 0;
  const int64_t from = r->checkpoints[best].block;
  restore_checkpoint(module, r, best);
  // From the checkpoint to the target as a seek gets there.
  PendingSteps pending{};
  module->pending_steps = pending.frames;
  for (int64_t b = from; b < target; ++b) run_block(module, r, nullptr, &pending);
  module->pending_steps = nullptr;
  flush_steps(module, pending);

  apply_mutes(module, mask);
  const int32_t first = playing + 1 >= r->ring_blocks ? 0 : playing + 1;
  r->fill_block.store(first, std::memory_order_relaxed);
  for (int32_t i = 1; i < r->ring_blocks; ++i) render_block(module);
  return 1;  // fill_block is back at `playing`, the song state where it was
}

namespace {

// Hands the module's pre-rendered ring to the open device and starts the
// streaming thread. On failure the device is reset, the module's renderer
// released and nothing left running.
int32_t start_streaming(XmModule* module, const AudioDeviceOps* device) {
  XmRenderer* r = module->renderer;
  // The counter of an opened or reset device stands at its zero now; the
  // block mapping and the frames played count from this reading.
  stream_start_bytes = device->position_bytes();
  counted_last_bytes = stream_start_bytes;
  counted_bytes = 0;
  const uint32_t ring_bytes =
      static_cast<uint32_t>(r->ring_blocks) * static_cast<uint32_t>(module->geometry.block_frames) * 4;
  if (!device->start_loop(r->pcm_ring, ring_bytes)) {
    device->reset();
    playback_release(module);
    return 0;
  }
  stream_device = device;
  playing_module = module;

  stop_request.store(0, std::memory_order_release);
  thread_exited.store(0, std::memory_order_release);
  int started = 0;
  if (playback_thread_start_failures.load() > 0) {
    playback_thread_start_failures.fetch_sub(1);
  } else {
    started = platform_thread_start(&stream_thread_record, stream_thread, module);
  }
  if (!started) {
    thread_exited.store(1, std::memory_order_release);
    xm_stop(module);  // silences the device and releases the buffers
    return 0;
  }
  return 1;
}

// Ends the streaming thread and takes the ring from the device; the
// module's renderer stays. Nothing happens when nothing streams.
void stop_streaming(void) {
  stop_request.store(1, std::memory_order_seq_cst);
  while (render_busy.load(std::memory_order_acquire)) platform_yield();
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
  playing_module = nullptr;
}

// xm_play and xm_play_frames: play start with an end (-1: none).
int32_t play_start(XmModule* module, int64_t end_frames) {
  if (!module) return 0;
  xm_stop(module);
  if (playing_module) xm_stop(playing_module);  // the device serves one module
  const AudioDeviceOps* device = audio_open_device;
  if (!device) return 0;
  if (!playback_prepare(module, audio_open_rate, buffer_blocks_for(audio_open_rate), end_frames)) return 0;
  return start_streaming(module, device);
}

}  // namespace

int32_t buffer_blocks_for(int32_t rate) {
  const XmGeometry g = xm_geometry_for(rate);
  return g.buffer_frames / g.block_frames;
}

int playback_seek_streaming(XmModule* module, int64_t frame) {
  const AudioDeviceOps* device = stream_device;
  stop_streaming();
  playback_seek(module, frame);
  return start_streaming(module, device);
}

namespace {

uint64_t audible(XmModule* module) {
  return std::atomic_ref<uint64_t>(module->audible_position).load(std::memory_order_acquire);
}

}  // namespace

extern "C" {

int32_t xm_play(XmModule* module) { return play_start(module, -1); }

int32_t xm_play_frames(XmModule* module, int64_t end_frames) {
  return play_start(module, end_frames < 0 ? -1 : end_frames);
}

int64_t xm_get_frames_played(XmModule* module) {
  // Only live playback has a device taking frames (not offline rendering).
  if (!module || module != playing_module || !stream_device || thread_exited.load(std::memory_order_acquire)) return 0;
  // The counter wraps modulo 2^32; between two queries it moves far less,
  // so the unsigned difference is the bytes played meanwhile.
  const uint32_t bytes = stream_device->position_bytes();
  counted_bytes += static_cast<uint32_t>(bytes - counted_last_bytes);
  counted_last_bytes = bytes;
  return static_cast<int64_t>(counted_bytes / 4);
}

int32_t xm_stop(XmModule* module) {
  if (!module) return 0;
  if (module == playing_module) stop_streaming();
  playback_release(module);
  return 1;
}

int32_t xm_get_order(XmModule* module) {
  if (!module) return 0;
  return static_cast<int32_t>(audible(module) & 0xFF);
}

int32_t xm_get_row(XmModule* module) {
  if (!module) return 0;
  return static_cast<int32_t>((audible(module) >> 8) & 0xFF);
}

int32_t xm_get_channel_levels(XmModule* module, uint8_t* levels, int32_t count) {
  if (!module || !levels || count <= 0) return 0;
  const int32_t n = count < module->num_channels ? count : module->num_channels;
  for (int32_t c = 0; c < n; ++c)
    levels[c] = std::atomic_ref<uint8_t>(module->audible_levels[c]).load(std::memory_order_relaxed);
  for (int32_t c = n; c < count; ++c) levels[c] = 0;
  return n;
}

int32_t xm_block_frames(int32_t rate) { return xm_rate_supported(rate) ? xm_geometry_for(rate).block_frames : 0; }

int32_t xm_get_time_ms(XmModule* module) {
  if (!module) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(audible(module) >> 32));
}

}  // extern "C"
