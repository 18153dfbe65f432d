// song_length.cpp — the length of one pass of the song (xm_song_frames) and
// the frame where a row is first played (for the seek by order and row): a
// dry run of the sequencer from play start that runs every tick as playback
// does (the channels and voices are written, as xm_tick always does) but
// mixes nothing, and sums the ticks' lengths exactly as the block renderer
// does: samples_per_tick as it stands after each tick. Everything the dry
// run touches is saved first and put back after: the module's playback
// fields, channels, voices and geometry, and the finetunes of its samples
// (E5y). Runs on the thread that renders the module, while nothing else
// renders it.
#include <cstring>
#include "load/xm_records.h"
#include "mix/mix_voice.h"
#include "output/playback.h"
#include "replay/xm_channel.h"
#include "replay/xm_clock.h"
#include "xm_alloc.h"
#include "xm_player.h"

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

// What the dry run writes in the module, kept meanwhile (one allocation:
// the channel and voice tables are large).
struct SavedPlayback {
  XmGeometry geometry;
  XmChannel channels[XM_MAX_CHANNELS];
  MixVoice voices[XM_NUM_VOICES];
  int32_t samples_left, samples_per_tick, global_volume, tick, speed, bpm, row, order;
  int32_t pattern_delay_ticks, next_row, next_order, time_ms;
  uint8_t global_volume_slide_memory;
};

void save(const XmModule* m, SavedPlayback* s) {
  s->geometry = m->geometry;
  std::memcpy(s->channels, m->channels, sizeof(s->channels));
  std::memcpy(s->voices, m->voices, sizeof(s->voices));
  s->samples_left = m->samples_left;
  s->samples_per_tick = m->samples_per_tick;
  s->global_volume = m->global_volume;
  s->tick = m->tick;
  s->speed = m->speed;
  s->bpm = m->bpm;
  s->row = m->row;
  s->order = m->order;
  s->pattern_delay_ticks = m->pattern_delay_ticks;
  s->next_row = m->next_row;
  s->next_order = m->next_order;
  s->time_ms = m->time_ms;
  s->global_volume_slide_memory = m->global_volume_slide_memory;
}

void restore(XmModule* m, const SavedPlayback* s) {
  m->geometry = s->geometry;
  std::memcpy(m->channels, s->channels, sizeof(s->channels));
  std::memcpy(m->voices, s->voices, sizeof(s->voices));
  m->samples_left = s->samples_left;
  m->samples_per_tick = s->samples_per_tick;
  m->global_volume = s->global_volume;
  m->tick = s->tick;
  m->speed = s->speed;
  m->bpm = s->bpm;
  m->row = s->row;
  m->order = s->order;
  m->pattern_delay_ticks = s->pattern_delay_ticks;
  m->next_row = s->next_row;
  m->next_order = s->next_order;
  m->time_ms = s->time_ms;
  m->global_volume_slide_memory = s->global_volume_slide_memory;
}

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
    const bool row_start = module->tick == 0;
    const int32_t left_order = module->order;
    const int32_t left_row = module->row;
    const int32_t chose_loop = loop_jump;
    xm_tick_reporting_loop(module, &loop_jump);
    if (row_start) {
      const int32_t order = module->order;
      const int32_t row = module->row;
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
    // The renderer mixes samples_per_tick frames after each tick, read after
    // the call, so that a tempo set in the tick already times it.
    frames += module->samples_per_tick;
    if (frames >= cap_frames) return seeking ? -1 : cap_frames;
  }
}

}  // namespace

int64_t song_dry_run(XmModule* module, int32_t rate, int32_t target_order, int32_t target_row) {
  int32_t rows_per_order = 64;  // Dxx reaches rows 0..63 in any pattern
  if (module->patterns) {
    for (int32_t p = 0; p < module->num_patterns_alloc; ++p)
      if (module->patterns[p].num_rows > rows_per_order) rows_per_order = module->patterns[p].num_rows;
  }
  size_t samples = 0;
  xm_for_each_own_sample(module, [&](XmSample*) { ++samples; });
  // One allocation: the played-row bits (at most 256 x 65536 bits, 2 MiB),
  // then one saved finetune per sample.
  const size_t bit_bytes = (static_cast<size_t>(ORDERS) * static_cast<size_t>(rows_per_order) + 7) / 8;
  uint8_t* memory = static_cast<uint8_t*>(xm_calloc(bit_bytes + samples, 1));
  SavedPlayback* saved = static_cast<SavedPlayback*>(xm_calloc(1, sizeof(SavedPlayback)));
  if (!memory || !saved) {
    xm_dealloc(memory);
    xm_dealloc(saved);
    return 0;
  }
  PlayedRows rows{memory, rows_per_order};
  int8_t* finetunes = reinterpret_cast<int8_t*>(memory + bit_bytes);

  save(module, saved);
  size_t n = 0;
  xm_for_each_own_sample(module, [&](XmSample* s) { finetunes[n++] = s->finetune; });

  // Play start, as xm_play does it (the clock reads mix_rate for the
  // tempo), from the start state of a running playback where there is one.
  if (const XmRenderer* r = module->renderer) {
    n = 0;
    xm_for_each_own_sample(module, [&](XmSample* s) {
      if (n < r->start_samples) s->finetune = r->start_finetunes[n];
      ++n;
    });
    module->global_volume_slide_memory = r->start_global_volume_slide_memory;
  }
  module->geometry = xm_geometry_for(rate);
  xm_reset_play_state(module);
  xm_reset_voices(module->voices);
  xm_reset_channels(module);
  const int64_t frames = run_until_repeat(module, rows, int64_t{XM_SONG_MAX_SECONDS} * rate, target_order, target_row);

  restore(module, saved);
  n = 0;
  xm_for_each_own_sample(module, [&](XmSample* s) { s->finetune = finetunes[n++]; });
  xm_dealloc(saved);
  xm_dealloc(memory);
  return frames;
}

extern "C" int64_t xm_song_frames(XmModule* module, int32_t rate) {
  // The dry run takes the module's channels and voices: never while the
  // module plays or renders offline.
  if (!module || !xm_rate_supported(rate) || module->renderer) return 0;
  return song_dry_run(module, rate, -1, 0);
}
