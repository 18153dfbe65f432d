// renderer.h — the block renderer of a module (its PCM ring, float mix
// buffer and per-block position snapshots), the exact seek, and the device
// path: one module at a time streams to the open device through the
// streaming thread. The device path's three flags are its only cross-thread
// coordination: no lock exists.
#pragma once
#include <atomic>
#include <stdint.h>
#include "replay/player.h"

namespace xmplayer {

#pragma pack(push, 1)
struct PositionSnapshot {
  uint8_t order;    // low 8 bits of the module's order at the end of the block
  uint8_t row;      // low 8 bits of the row
  int32_t time_ms;  // the module's time_ms at the end of the block
};
#pragma pack(pop)
static_assert(sizeof(PositionSnapshot) == 6, "PositionSnapshot is packed");

// A module's renderer, from play start (xm_play, xm_render_begin) to its
// end (xm_stop, xm_render_end, xm_free). Written by the thread that renders
// the module: the application thread while stopped, the streaming thread
// while the module streams to the device. The position queries read only
// audible_position.
struct PlaybackCheckpoint;

struct Renderer {
  int32_t ring_blocks;                   // blocks in the ring: 100 for the device, 1 offline
  int16_t* pcm_ring;                     // ring_blocks * block_frames frames
  float* mix_buffer;                     // 16-byte aligned, as many frames as the ring
  void* mix_allocation;                  // what mix_buffer was carved from
  PositionSnapshot* position_snapshots;  // one per block
  uint8_t* block_levels;                 // MAX_CHANNELS per block: the channels' levels at its end
  std::atomic<int32_t> fill_block;       // next block to render
  std::atomic<int32_t> play_block;       // block whose snapshot the queries report
  // The end of the playback in frames from the song's first frame (-1:
  // none) and the frames of the song rendered (or stepped) so far: from the
  // end frame on nothing is ticked or mixed.
  int64_t end_frame;
  int64_t frames_rendered;
  // Offline rendering: 1 while xm_render hands out the ring; the ring frame
  // handed out next.
  int32_t offline;
  int32_t offline_frame;
  // What play start found and a seek starts from again: the player's
  // finetune table (E5y writes it; finetune_slots entries) and the Hxy
  // memory, which play start keeps.
  int8_t* start_finetunes;
  size_t finetune_slots;
  uint8_t start_global_volume_slide_memory;
  // Device playback only (null offline): the song's state at the start of
  // recent blocks, so that a mute change can re-render the ring ahead of
  // the device from the block after the one it plays. checkpoint_count
  // slots; checkpoint_finetunes holds finetune_slots finetunes per slot.
  PlaybackCheckpoint* checkpoints;
  int8_t* checkpoint_finetunes;
  int32_t checkpoint_count;
  int32_t checkpoint_next_forced;  // 1: the next block rendered saves one whatever its number
};

// Renders block fill_block of the module's ring with the module's voice
// mutes as they stand (voice_muted) and advances fill_block.
void render_ring_block(XmModule* module);
// The streaming thread's reaction to a mute change, while block `playing`
// of the ring is being played and every other block holds what comes after
// it (fill_block == playing): the song state at the start of block
// playing + 1 is taken back from the nearest checkpoint before it (voices
// stepped from there without mixing), `mask` applied to the voices, and
// the ring re-rendered from block playing + 1 up to block playing - 1, so
// that the state ends where it was. The PCM from block playing + 1 on is
// then what a render gives with `mask` set from that block. Allocates
// nothing and takes no lock. 0 (nothing done) when no checkpoint covers
// the block: the renderer has none (offline) or the ring is too short.
int playback_remix_ahead(XmModule* module, int32_t playing, uint64_t mask);

// ---- shared by xm_play and offline rendering ----
// Play start without a device, at `rate` (supported), with a ring of
// `ring_blocks` blocks: allocates the renderer, resets the module's
// clock, the voices and the channels, and pre-renders the whole
// ring (fill_block and play_block end at 0). From frame `end_frames` of the
// song on (-1: never) the renderer ticks and mixes nothing, so the stream
// is silent. 1 on success; on a failed allocation nothing stays allocated.
int playback_prepare(XmModule* module, int32_t rate, int32_t ring_blocks, int64_t end_frames);
// Releases the module's renderer (null is ignored).
void playback_release(XmModule* module);
// One step of the catch-up, the same for the streaming thread and offline
// rendering: re-renders block fill_block, which has just been played in
// full, then moves play_block on and publishes its snapshot. Offline the
// mute mask is read for each block; the streaming thread keeps the mask
// the ring was rendered with (`reload_mutes` 0) and applies a change
// through playback_remix_ahead.
void playback_render_next(XmModule* module, int reload_mutes = 1);
// The exact seek of a module with a renderer that nothing else renders
// meanwhile: play start again from the start state, the song stepped
// (ticked, voices advanced without mixing) block by block up to the block
// holding song frame `frame`, and the ring pre-rendered from that block.
// Offline, the next frame handed out is `frame` itself.
void playback_seek(XmModule* module, int64_t frame);
// Ring blocks of device playback at `rate` (supported): buffer_frames / block_frames.
int32_t buffer_blocks_for(int32_t rate);
// The player's mute mask as it stands (any thread writes it), and the
// voices of the channels muted in `mask` (offline: the mask read before
// each block; streaming: the mask the ring ahead is rendered with).
uint64_t mute_mask_now(XmModule* player);
void apply_mutes(XmModule* player, uint64_t mask);
// The frames one pass of the song lasts before coming back to a row played
// before (xm_song_frames' rule), or, with `order` >= 0, the frames before
// the first tick of (order, row) within that pass (-1: not reached). A dry
// run on a fresh player of the same song, from the start state of the
// source's renderer when it has one (else from the source as it stands);
// the source is only read, so another thread may render it meanwhile. 0
// when out of memory (dry_run.cpp).
int64_t song_dry_run(const XmModule* source, int32_t rate, int32_t order, int32_t row);
// The frame of the first tick of (order, row) in a straight render of the
// player's playback, from the same start state (-1: not reached in one pass,
// reached only after the playback's end, or out of memory). The player
// must have a renderer.
int64_t order_row_frame(const XmModule* player, int32_t order, int32_t row);

}  // namespace xmplayer
