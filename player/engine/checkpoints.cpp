// checkpoints.cpp — the song's state saved every CHECKPOINT_BLOCKS blocks
// of device playback, and the re-render of the ring ahead of the device
// from the nearest one when the mutes change. Runs on the thread that
// renders the player (the streaming thread while it streams).
#include <cstring>

#include "engine/song_run.h"

namespace xmplayer {

namespace {

int32_t checkpoint_channels(const XmModule* module) {
  return module->song->num_channels < 0              ? 0
         : module->song->num_channels < MAX_CHANNELS ? module->song->num_channels
                                                     : MAX_CHANNELS;
}

int32_t checkpoint_voices(const XmModule* module) {
  const int32_t count = mixed_voices(module->song->num_channels);
  return count < CHECKPOINT_VOICES ? count : CHECKPOINT_VOICES;
}

void restore_checkpoint(XmModule* module, Renderer* r, int32_t slot) {
  const PlaybackCheckpoint& c = r->checkpoints[slot];
  r->frames_rendered = c.frames_rendered;
  module->clock = c.clock;
  std::memcpy(module->channels, c.channels, static_cast<size_t>(checkpoint_channels(module)) * sizeof(Channel));
  std::memcpy(module->voices, c.voices, static_cast<size_t>(checkpoint_voices(module)) * sizeof(Voice));
  std::memcpy(module->finetunes, r->checkpoint_finetunes + static_cast<size_t>(slot) * r->finetune_slots,
              r->finetune_slots);
}

}  // namespace

void save_checkpoint(XmModule* module, Renderer* r, int64_t block) {
  const int32_t slot = static_cast<int32_t>((block / CHECKPOINT_BLOCKS) % r->checkpoint_count);
  PlaybackCheckpoint& c = r->checkpoints[slot];
  c.block = block;
  c.frames_rendered = r->frames_rendered;
  c.clock = module->clock;
  std::memcpy(c.channels, module->channels, static_cast<size_t>(checkpoint_channels(module)) * sizeof(Channel));
  std::memcpy(c.voices, module->voices, static_cast<size_t>(checkpoint_voices(module)) * sizeof(Voice));
  std::memcpy(r->checkpoint_finetunes + static_cast<size_t>(slot) * r->finetune_slots, module->finetunes,
              r->finetune_slots);
}

// Slots for every checkpoint a re-render may need: the newest one at or
// before the block after the playing one, which lies up to a ring and
// CHECKPOINT_BLOCKS behind the newest block rendered.
int32_t checkpoint_slots(int32_t ring_blocks) { return ring_blocks / CHECKPOINT_BLOCKS + 3; }

int playback_remix_ahead(XmModule* module, int32_t playing, uint64_t mask) {
  Renderer* r = module->renderer;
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
  for (int64_t b = from; b < target; ++b) run_song_block(module, r, nullptr, &pending);
  module->pending_steps = nullptr;
  flush_steps(module, pending);

  apply_mutes(module, mask);
  const int32_t first = playing + 1 >= r->ring_blocks ? 0 : playing + 1;
  r->fill_block.store(first, std::memory_order_relaxed);
  for (int32_t i = 1; i < r->ring_blocks; ++i) render_ring_block(module);
  return 1;  // fill_block is back at `playing`, the song state where it was
}

}  // namespace xmplayer
