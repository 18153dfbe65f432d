// playback.h — the block renderer of a module (its PCM ring, float mix
// buffer and per-block position snapshots), the exact seek, and the device
// path: one module at a time streams to the open device through the
// streaming thread. The device path's three flags are its only cross-thread
// coordination: no lock exists.
#pragma once
#include <atomic>
#include <stdint.h>
#include "load/xm_records.h"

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

struct XmRenderer {
  int32_t ring_blocks;                   // blocks in the ring: 100 for the device, 1 offline
  int16_t* pcm_ring;                     // ring_blocks * block_frames frames
  float* mix_buffer;                     // 16-byte aligned, as many frames as the ring
  void* mix_allocation;                  // what mix_buffer was carved from
  PositionSnapshot* position_snapshots;  // one per block
  uint8_t* block_levels;                 // XM_MAX_CHANNELS per block: the channels' levels at its end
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
  // What play start found and a seek starts from again: the finetunes of
  // the module's own samples (E5y writes them) in instrument order, and the
  // Hxy memory, which play start keeps.
  int8_t* start_finetunes;
  size_t start_samples;
  uint8_t start_global_volume_slide_memory;
  // Device playback only (null offline): the song's state at the start of
  // recent blocks, so that a mute change can re-render the ring ahead of
  // the device from the block after the one it plays. checkpoint_count
  // slots; checkpoint_finetunes holds start_samples finetunes per slot.
  PlaybackCheckpoint* checkpoints;
  int8_t* checkpoint_finetunes;
  int32_t checkpoint_count;
  int32_t checkpoint_next_forced;  // 1: the next block rendered saves one whatever its number
};

// Calls visit(XmSample*) for the own samples of every instrument, in
// instrument order: the ones E5y can write (the shared silent sample is
// never written). The order in which play start saves their finetunes and
// a seek or dry run puts them back.
template <typename Visit>
void xm_for_each_own_sample(XmModule* module, Visit visit) {
  if (!module->instruments) return;
  for (int32_t i = 0; i < module->num_instruments; ++i) {
    const XmInstrument& instrument = module->instruments[i];
    const int32_t count = instrument.num_samples < 0                ? 0
                          : instrument.num_samples > XM_MAX_SAMPLES ? XM_MAX_SAMPLES
                                                                    : instrument.num_samples;
    for (int32_t s = 0; s < count; ++s) {
      XmSample* sample = instrument.samples[s];
      if (sample && sample != &xm_silent_sample) visit(sample);
    }
  }
}

// ---- the device path (owned by output/playback.cpp) ----
// The module streaming to the device (null when none) and the streaming
// thread's flags. Written by the application thread; the flags also by the
// streaming thread.
extern XmModule* playing_module;
extern std::atomic<uint8_t> stop_request;   // set by xm_stop
extern std::atomic<uint8_t> render_busy;    // set while the thread renders a block
extern std::atomic<uint8_t> thread_exited;  // set while no streaming thread runs

// Renders block fill_block of the module's ring with the module's voice
// mutes as they stand (voice_muted) and advances fill_block.
void render_block(XmModule* module);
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

// ---- shared by xm_play and offline rendering (output/ only) ----
// Play start without a device, at `rate` (supported), with a ring of
// `ring_blocks` blocks: allocates the renderer, resets the module's
// playback fields, the voices and the channels, and pre-renders the whole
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
// Seek of the module streaming to the device: the streaming thread is
// stopped, the seek made, and the new ring handed to the device again with
// a new thread. 1 when streaming again; 0 as xm_play fails.
int playback_seek_streaming(XmModule* module, int64_t frame);
// Ring blocks of device playback at `rate` (supported): buffer_frames / block_frames.
int32_t buffer_blocks_for(int32_t rate);
// Thread starts of xm_play still to fail as if the system had refused a
// thread (0: none). Set only by tests (testing/playback_hooks.h).
extern std::atomic<int32_t> playback_thread_start_failures;
// The frames one pass of the song lasts before coming back to a row played
// before (xm_song_frames' rule), or, with `order` >= 0, the frames before
// the first tick of (order, row) within that pass (-1: not reached). A dry
// run from the start state of the module's renderer when it has one (else
// from the module as it stands); leaves the module as it was. 0 when out of
// memory (song_length.cpp).
int64_t song_dry_run(XmModule* module, int32_t rate, int32_t order, int32_t row);
