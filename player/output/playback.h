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
// while playing (the position queries only read).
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
