// dry_run.cpp — the length of one pass of the song (xm_song_frames) and
// the frame where a row is first played (for the seek by order and row): a
// dry run of the sequencer from play start on a fresh player of the same
// song, which runs every tick as playback does but mixes nothing, and sums
// the ticks' lengths exactly as the block renderer does: frames_per_tick as
// it stands after each tick. The player asked about is only read (its
// start state), so the dry run may run while it streams to the device.
#include <cstring>
#include "replay/player.h"
#include "replay/player.h"
#include "mix/mix_voice.h"
#include "engine/renderer.h"
#include "replay/channel.h"
#include "replay/clock.h"
#include "base/alloc.h"
#include "xm_player.h"

namespace xmplayer {

namespace {

constexpr int32_t ORDERS = 256;  // entries of the order table

// The rows already played: one bit per (order, row), order-major.
struct PlayedRows {
  uint8_t* bits;
  int32_t rows_per_order;

  bool inside(int32_t order, int32_t row) const {
    return order >= 0 && order < ORDERS && row >= 0 && row < rows_per_order;
  }
  size_t index(int32_t order, int32_t row) const {
    return static_cast<size_t>(order) * static_cast<size_t>(rows_per_order) + static_cast<size_t>(row);
  }
  bool played(int32_t order, int32_t row) const {
    const size_t i = index(order, row);
    return (bits[i / 8] >> (i % 8)) & 1;
  }
  void mark(int32_t order, int32_t row) {
    const size_t i = index(order, row);
    bits[i / 8] = static_cast<uint8_t>(bits[i / 8] | (1u << (i % 8)));
  }
  void unmark(int32_t order, int32_t row) {
    const size_t i = index(order, row);
    bits[i / 8] = static_cast<uint8_t>(bits[i / 8] & ~(1u << (i % 8)));
  }
};

// The dry run proper, on a module reset for play. Returns the frames up to
// the tick that comes back to a row played before, or `cap_frames`; with a
// target order >= 0, the frames before the tick that first enters the
// target row, or -1 when the pass ends (or the cap is reached) without it.
int64_t run_until_repeat(XmModule* module, PlayedRows& rows, int64_t cap_frames, int32_t target_order,
                         int32_t target_row) {
  const bool seeking = target_order >= 0;
  int64_t frames = 0;
  int32_t loop_jump = 0;  // the row left last chose a pattern-loop jump
  for (;;) {
    const bool row_start = tick_reads_row(module);
    const int32_t left_order = module->clock.order;
    const int32_t left_row = module->clock.row;
    const int32_t chose_loop = loop_jump;
    run_tick_reporting_loop(module, &loop_jump);
    if (row_start) {
      const int32_t order = module->clock.order;
      const int32_t row = module->clock.row;
      if (seeking && order == target_order && row == target_row) return frames;
      // SAFETY: the loader keeps every order the clock reaches below 256 and
      // every row below the longest pattern (or 64, the reach of Dxx); a
      // position outside would have no bit. It ends the pass instead.
      if (!rows.inside(order, row)) return seeking ? -1 : frames;
      if (chose_loop && order == left_order && row <= left_row) {
        // A pattern loop jumps back: its rows play again as part of the
        // same pass. Forget them, so that only coming back to them from
        // outside the loop (after it has run out) ends the song.
        for (int32_t r = row; r <= left_row; ++r) rows.unmark(order, r);
      }
      if (rows.played(order, row)) return seeking ? -1 : frames;  // the song starts over here
      rows.mark(order, row);
    }
    // The renderer mixes frames_per_tick frames after each tick, read after
    // the call, so that a tempo set in the tick already times it.
    frames += module->clock.frames_per_tick;
    if (frames >= cap_frames) return seeking ? -1 : cap_frames;
  }
}

}  // namespace

int64_t song_dry_run(const XmModule* source, int32_t rate, int32_t target_order, int32_t target_row) {
  const Song* song = source->song;
  int32_t rows_per_order = 64;  // Dxx reaches rows 0..63 in any pattern
  if (song->patterns) {
    for (int32_t p = 0; p < song->num_patterns_alloc; ++p)
      if (song->patterns[p].num_rows > rows_per_order) rows_per_order = song->patterns[p].num_rows;
  }
  // The played-row bits: at most 256 x 65536 bits, 2 MiB.
  const size_t bit_bytes = (static_cast<size_t>(ORDERS) * static_cast<size_t>(rows_per_order) + 7) / 8;
  uint8_t* memory = static_cast<uint8_t*>(alloc_zeroed(bit_bytes, 1));
  // A fresh player on the same song: the source's own state is only read
  // (its start state), so a source streaming to the device goes on meanwhile.
  XmModule* dry = memory ? player_create(song) : nullptr;
  if (!dry) {
    dealloc(memory);
    return 0;
  }
  PlayedRows rows{memory, rows_per_order};

  // Play start, as xm_play does it (the clock reads mix_rate for the
  // tempo), from the start state of a running playback where there is one,
  // else from the player as it stands (an earlier playback's finetunes and
  // Hxy memory stay for the next one).
  const size_t slots = static_cast<size_t>(song->own_samples) + 1;
  if (const Renderer* r = source->renderer) {
    std::memcpy(dry->finetunes, r->start_finetunes, slots);
    dry->clock.global_volume_slide_memory = r->start_global_volume_slide_memory;
  } else {
    std::memcpy(dry->finetunes, source->finetunes, slots);
    dry->clock.global_volume_slide_memory = source->clock.global_volume_slide_memory;
  }
  dry->reading = source->reading;
  dry->interpolation = source->interpolation;
#if XM_STEREO_GAIN
  dry->stereo_separation = source->stereo_separation;
  dry->gain_tenths_db = source->gain_tenths_db;
#endif
  dry->geometry = geometry_for(rate);
  player_reset(dry);
  const int64_t frames = run_until_repeat(dry, rows, int64_t{XM_SONG_MAX_SECONDS} * rate, target_order, target_row);
  player_destroy(dry);
  dealloc(memory);
  return frames;
}

int64_t order_row_frame(const XmModule* player, int32_t order, int32_t row) {
  const int64_t frame = song_dry_run(player, player->geometry.mix_rate, order, row);
  if (frame < 0) return -1;                               // not reached in one pass
  if (frame == 0 && (order != 0 || row != 0)) return -1;  // out of memory
  const int64_t end = player->renderer->end_frame;
  if (end >= 0 && frame >= end) return -1;  // the playback ends before
  return frame;
}

}  // namespace xmplayer

using namespace xmplayer;

extern "C" int64_t xm_song_frames(XmModule* module, int32_t rate) {
  // Kept as it always was: a player that plays or renders answers 0.
  if (!module || !rate_supported(rate) || module->renderer) return 0;
  return song_dry_run(module, rate, -1, 0);
}
