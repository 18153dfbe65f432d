// playback.h — playback control and streaming: the PCM ring, the float mix
// buffer, the per-block position snapshots, the block renderer and the
// streaming thread. The three flags are the only cross-thread coordination:
// no lock exists.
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

// ---- program-wide playback state (owned by output/playback.cpp) ----
// Written by the application thread while stopped, by the streaming thread
// while playing. The position queries read none of it: the renderer
// publishes the audible block's snapshot in one atomic word (playback.cpp).
extern XmModule* playing_module;
extern int16_t* pcm_ring;                      // buffer_frames frames
extern float* mix_buffer;                      // 16-byte aligned, buffer_frames frames
extern PositionSnapshot* position_snapshots;   // one per block
extern std::atomic<int32_t> fill_block;        // next block to render
extern std::atomic<int32_t> play_block;        // block whose snapshot the queries report
extern std::atomic<uint8_t> stop_request;      // set by xm_stop
extern std::atomic<uint8_t> render_busy;       // set while the thread renders a block
extern std::atomic<uint8_t> thread_exited;     // set while no streaming thread runs

// Renders block fill_block and advances fill_block.
void render_block(void);

// ---- shared by xm_play and offline rendering (output/ only) ----
// Play start without a device: resets the module's playback fields, the
// voices and the channels, allocates the snapshots, the ring and the mix
// buffer, and pre-renders the whole ring (fill_block and play_block end at
// 0). From frame `end_frames` of the song on (-1: never) the renderer ticks
// and mixes nothing, so the stream is silent. 1 on success; on a failed
// allocation nothing stays allocated and playing_module is null.
int playback_prepare(XmModule* module, int64_t end_frames);
// One step of the catch-up, the same for the streaming thread and offline
// rendering: re-renders block fill_block, which has just been played in
// full, then moves play_block on and publishes its snapshot.
void playback_render_next(void);
// Ends offline rendering if it is active (defined in render_offline.cpp;
// called by xm_stop before it releases the buffers).
void render_offline_release(void);
// Thread starts of xm_play still to fail as if the system had refused a
// thread (0: none). Set only by tests (testing/playback_hooks.h).
extern std::atomic<int32_t> playback_thread_start_failures;
