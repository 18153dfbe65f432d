// renderer.cpp — the block renderer of a player: its PCM ring, float mix
// buffer and per-block position snapshots; play start (prepare), the
// catch-up step the streaming thread and offline rendering share, and the
// release. Runs on the thread that renders the player: the application
// thread while it is stopped, the streaming thread while it streams.
#include "engine/renderer.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include "engine/song_run.h"
#include "mix/mix_output.h"
#include "mix/mix_voice.h"
#include "replay/channel.h"
#include "replay/clock.h"
#include "replay/voice_update.h"
#include "base/alloc.h"
#include "xm_player.h"

namespace xmplayer {

namespace {

constexpr size_t MIX_ALIGN = 16;   // the resampler's alignment of mix_buffer
constexpr size_t MIX_SLACK = 256;  // bytes allocated beyond the frames

// A build without the stereo separation and gain (XM_STEREO_GAIN off: the
// size build) leaves the shaping out; its players always stand at 100 %
// and 0 dB.
#if XM_STEREO_GAIN
constexpr bool stereo_gain_enabled = true;
#else
constexpr bool stereo_gain_enabled = false;
#endif

void free_renderer(Renderer* r) {
  if (!r) return;
  dealloc(r->mix_allocation);
  dealloc(r->pcm_ring);
  dealloc(r->position_snapshots);
  dealloc(r->block_levels);
  dealloc(r->start_finetunes);
  dealloc(r->checkpoints);
  dealloc(r->checkpoint_finetunes);
  r->~Renderer();
  dealloc(r);
}

void publish_position(XmModule* module, Renderer* r, int32_t block) {
  const PositionSnapshot snap = r->position_snapshots[block];
  const uint64_t word = static_cast<uint64_t>(snap.order) | (static_cast<uint64_t>(snap.row) << 8) |
                        (static_cast<uint64_t>(static_cast<uint32_t>(snap.time_ms)) << 32);
  std::atomic_ref<uint64_t>(module->audible_position).store(word, std::memory_order_release);
  const uint8_t* levels = r->block_levels + static_cast<size_t>(block) * MAX_CHANNELS;
  for (int32_t c = 0; c < MAX_CHANNELS; ++c)
    std::atomic_ref<uint8_t>(module->audible_levels[c]).store(levels[c], std::memory_order_relaxed);
}

// The channels' levels at the end of a block: the louder of each
// channel's two voices (volume 0..127, doubled), 0 where a voice is idle.
void store_levels(const XmModule* module, uint8_t* levels) {
  const int32_t offset = voice_pair_offset(module->song->num_channels);
  for (int32_t c = 0; c < MAX_CHANNELS; ++c) {
    int32_t level = 0;
    if (c < module->song->num_channels) {
      for (const Voice* v : {&module->voices[c], &module->voices[c + offset]}) {
        const int32_t volume = v->sample ? v->volume : 0;
        if (volume > level) level = volume;
      }
    }
    levels[c] = static_cast<uint8_t>(level < 0 ? 0 : level > 127 ? 254 : level * 2);
  }
}

}  // namespace

// The song over one block's frames: ticks when due, mixes each stretch
// between ticks into `out` (or, with `pending`, steps the voices instead)
// and advances the module's time. With an end, the frames from the end
// frame on are neither ticked nor mixed.
void run_song_block(XmModule* module, Renderer* r, float* out, PendingSteps* pending) {
  const Geometry& g = module->geometry;
  const int32_t block_frames = g.block_frames;
  int32_t limit = block_frames;
  if (r->end_frame >= 0) {
    const int64_t room = r->end_frame - r->frames_rendered;
    limit = room <= 0 ? 0 : room < block_frames ? static_cast<int32_t>(room) : block_frames;
  }
  r->frames_rendered += block_frames;

  int32_t left = module->clock.frames_left;
  int32_t done = 0;
  while (done < limit) {
    if (left == 0) {
      module->tick_handler(module);
      // Read after the tick, so that a tempo set in it sets its own length.
      // SAFETY: the clock keeps frames_per_tick >= 1 for every module; at
      // 0 this loop would make no progress.
      left = module->clock.frames_per_tick;
    }
    const int32_t span = left > limit - done ? limit - done : left;
    if (pending) {
      step_span(module, *pending, span);
    } else {
      mix_voices(module->voices, module->voice_muted, out + static_cast<size_t>(done) * 2, span, g,
                 mixed_voices(module->song->num_channels), module->interpolation);
    }
    done += span;
    left -= span;
    // EXACT: truncation per span of span * seconds_per_frame * 1000 in
    // double, seconds_per_frame widened from its single-precision value
    // (just below 1/44100): a span of 882 frames adds 19, not 20. The sum
    // wraps like the unsigned count it is (after 24.8 days).
    const int32_t add =
        static_cast<int32_t>(static_cast<double>(span) * static_cast<double>(g.seconds_per_frame) * 1000.0);
    module->clock.time_ms =
        static_cast<int32_t>(static_cast<uint32_t>(module->clock.time_ms) + static_cast<uint32_t>(add));
  }
  module->clock.frames_left = left;
}

// Play start's resets, from the start state the renderer keeps.
void restart(XmModule* module, Renderer* r) {
  std::memcpy(module->finetunes, r->start_finetunes, r->finetune_slots);
  module->clock.global_volume_slide_memory = r->start_global_volume_slide_memory;
  player_reset(module);
  r->frames_rendered = 0;
}

// Pre-renders the whole ring, blocks 0 .. ring_blocks-1, from where the song
// stands; the first block of a fresh start runs tick 0 of order 0, row 0
// before its first frame.
void prerender_ring(XmModule* module, Renderer* r) {
  // The checkpoints of an earlier start or seek belong to another course of
  // the song; the first block rendered now saves one, whatever its number.
  for (int32_t i = 0; i < r->checkpoint_count; ++i) r->checkpoints[i].block = -1;
  r->checkpoint_next_forced = 1;
  apply_mutes(module, mute_mask_now(module));
  r->fill_block.store(0, std::memory_order_relaxed);
  r->play_block.store(0, std::memory_order_relaxed);
  do {
    render_ring_block(module);
  } while (r->fill_block.load(std::memory_order_relaxed) != 0);
  publish_position(module, r, 0);
}

void render_ring_block(XmModule* module) {
  Renderer* r = module->renderer;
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
  run_song_block(module, r, out, nullptr);

  PositionSnapshot& snap = r->position_snapshots[block];
  snap.order = static_cast<uint8_t>(module->clock.order & 0xFF);
  snap.row = static_cast<uint8_t>(module->clock.row & 0xFF);
  snap.time_ms = module->clock.time_ms;
  store_levels(module, r->block_levels + static_cast<size_t>(block) * MAX_CHANNELS);

  if constexpr (stereo_gain_enabled) {
    if (!output_unshaped(module->stereo_separation, module->gain_tenths_db))
      shape_block(out, block_frames, module->stereo_separation, module->gain_tenths_db);
  }
  mix_to_pcm16(r->pcm_ring + first * 2, out, block_frames);
  const int32_t next = block + 1;
  r->fill_block.store(next >= r->ring_blocks ? 0 : next, std::memory_order_relaxed);
}

void playback_render_next(XmModule* module, int reload_mutes) {
  Renderer* r = module->renderer;
  if (reload_mutes) apply_mutes(module, mute_mask_now(module));
  render_ring_block(module);
  int32_t next = r->play_block.load(std::memory_order_relaxed) + 1;
  if (next >= r->ring_blocks) next = 0;
  r->play_block.store(next, std::memory_order_release);
  publish_position(module, r, next);
}

int playback_prepare(XmModule* module, int32_t rate, int32_t ring_blocks, int64_t end_frames) {
  if (!rate_supported(rate) || ring_blocks < 1) return 0;
  playback_release(module);
  const Geometry geometry = geometry_for(rate);

  void* memory = alloc_zeroed(1, sizeof(Renderer));
  if (!memory) return 0;
  Renderer* r = new (memory) Renderer{};
  const size_t frames = static_cast<size_t>(ring_blocks) * static_cast<size_t>(geometry.block_frames);
  r->ring_blocks = ring_blocks;
  r->position_snapshots =
      static_cast<PositionSnapshot*>(alloc_zeroed(static_cast<size_t>(ring_blocks), sizeof(PositionSnapshot)));
  r->block_levels = static_cast<uint8_t*>(alloc_zeroed(static_cast<size_t>(ring_blocks), MAX_CHANNELS));
  r->pcm_ring = static_cast<int16_t*>(alloc_zeroed(frames * 2, sizeof(int16_t)));
  r->mix_allocation = alloc_zeroed(frames * 8 + MIX_SLACK, 1);
  r->finetune_slots = static_cast<size_t>(module->song->own_samples) + 1;
  r->start_finetunes = static_cast<int8_t*>(alloc_zeroed(r->finetune_slots, 1));
  if (!r->position_snapshots || !r->block_levels || !r->pcm_ring || !r->mix_allocation || !r->start_finetunes) {
    free_renderer(r);
    return 0;
  }
  const uintptr_t raw = reinterpret_cast<uintptr_t>(r->mix_allocation);
  r->mix_buffer = reinterpret_cast<float*>((raw + MIX_ALIGN - 1) & ~static_cast<uintptr_t>(MIX_ALIGN - 1));
  if (ring_blocks > 1) {
    r->checkpoint_count = checkpoint_slots(ring_blocks);
    const size_t slots = static_cast<size_t>(r->checkpoint_count);
    r->checkpoints = static_cast<PlaybackCheckpoint*>(alloc_zeroed(slots, sizeof(PlaybackCheckpoint)));
    r->checkpoint_finetunes = static_cast<int8_t*>(alloc_zeroed(slots * r->finetune_slots, 1));
    if (!r->checkpoints || !r->checkpoint_finetunes) {
      free_renderer(r);
      return 0;
    }
  }
  std::memcpy(r->start_finetunes, module->finetunes, r->finetune_slots);
  r->start_global_volume_slide_memory = module->clock.global_volume_slide_memory;
  r->end_frame = end_frames < 0 ? -1 : end_frames;

  module->geometry = geometry;
  module->renderer = r;
  restart(module, r);
  prerender_ring(module, r);
  return 1;
}

void playback_release(XmModule* module) {
  if (!module || !module->renderer) return;
  Renderer* r = module->renderer;
  module->renderer = nullptr;
  std::atomic_ref<uint64_t>(module->audible_position).store(0, std::memory_order_release);
  for (int32_t c = 0; c < MAX_CHANNELS; ++c)
    std::atomic_ref<uint8_t>(module->audible_levels[c]).store(0, std::memory_order_relaxed);
  free_renderer(r);
}

int32_t buffer_blocks_for(int32_t rate) {
  const Geometry g = geometry_for(rate);
  return g.buffer_frames / g.block_frames;
}

}  // namespace xmplayer
