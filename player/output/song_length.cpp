// song_length.cpp — the length of one pass of the song (xm_song_frames): a
// dry run of the sequencer from play start that runs every tick as playback
// does (the channels and voices are written, as xm_tick always does) but
// mixes nothing, and sums the ticks' lengths exactly as the block renderer
// does: samples_per_tick as it stands after each tick. Everything the dry
// run touches is saved first and put back after: the module record, the
// finetunes of its samples (E5y), the channel and voice tables, mix_rate.
// Runs on the application thread while nothing plays or renders.
#include <cstring>
#include "load/xm_records.h"
#include "mix/mix_voice.h"
#include "output/audio_geometry.h"
#include "output/playback.h"
#include "replay/xm_channel.h"
#include "replay/xm_clock.h"
#include "xm_alloc.h"
#include "xm_player.h"

namespace {

constexpr int32_t ORDERS = 256;  // entries of the order table

// The tables the dry run borrows, kept here meanwhile (application thread;
// nothing renders while they are held).
XmChannel saved_channels[XM_MAX_CHANNELS];
MixVoice saved_voices[XM_NUM_VOICES];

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

// Own samples of every instrument, in instrument order (the ones E5y can
// write: the shared silent sample is never written).
template <typename Visit>
void for_each_sample(XmModule* module, Visit visit) {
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

// The dry run proper, on a module reset for play. Returns the frames up to
// the tick that comes back to a row played before, or `cap_frames`.
int64_t run_until_repeat(XmModule* module, PlayedRows& rows, int64_t cap_frames) {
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
      // SAFETY: the loader keeps every order the clock reaches below 256 and
      // every row below the longest pattern (or 64, the reach of Dxx); a
      // position outside would have no bit. It ends the pass instead.
      if (!rows.inside(order, row)) return frames;
      if (chose_loop && order == left_order && row <= left_row) {
        // A pattern loop jumps back: its rows play again as part of the
        // same pass. Forget them, so that only coming back to them from
        // outside the loop (after it has run out) ends the song.
        for (int32_t r = row; r <= left_row; ++r) rows.unmark(order, r);
      }
      if (rows.played(order, row)) return frames;  // the song starts over here
      rows.mark(order, row);
    }
    // The renderer mixes samples_per_tick frames after each tick, read after
    // the call, so that a tempo set in the tick already times it.
    frames += module->samples_per_tick;
    if (frames >= cap_frames) return cap_frames;
  }
}

}  // namespace

extern "C" int64_t xm_song_frames(XmModule* module, int32_t rate) {
  // The dry run takes the channel and voice tables: never while the
  // streaming thread or an offline render owns them.
  if (!module || !xm_rate_supported(rate) || playing_module) return 0;

  int32_t rows_per_order = 64;  // Dxx reaches rows 0..63 in any pattern
  if (module->patterns) {
    for (int32_t p = 0; p < module->num_patterns_alloc; ++p)
      if (module->patterns[p].num_rows > rows_per_order) rows_per_order = module->patterns[p].num_rows;
  }
  size_t samples = 0;
  for_each_sample(module, [&](XmSample*) { ++samples; });
  // One allocation: the played-row bits (at most 256 x 65536 bits, 2 MiB),
  // then one saved finetune per sample.
  const size_t bit_bytes = (static_cast<size_t>(ORDERS) * static_cast<size_t>(rows_per_order) + 7) / 8;
  uint8_t* memory = static_cast<uint8_t*>(xm_calloc(bit_bytes + samples, 1));
  if (!memory) return 0;
  PlayedRows rows{memory, rows_per_order};
  int8_t* finetunes = reinterpret_cast<int8_t*>(memory + bit_bytes);

  const XmModule saved_module = *module;
  const int32_t saved_mix_rate = mix_rate;
  size_t n = 0;
  for_each_sample(module, [&](XmSample* s) { finetunes[n++] = s->finetune; });
  std::memcpy(saved_channels, xm_channels, sizeof(saved_channels));
  std::memcpy(saved_voices, xm_voices, sizeof(saved_voices));

  // Play start, as xm_play does it (the clock reads mix_rate for the tempo).
  mix_rate = rate;
  xm_reset_play_state(module);
  xm_reset_voices();
  xm_reset_channels(module);
  const int64_t frames = run_until_repeat(module, rows, int64_t{XM_SONG_MAX_SECONDS} * rate);

  std::memcpy(xm_voices, saved_voices, sizeof(saved_voices));
  std::memcpy(xm_channels, saved_channels, sizeof(saved_channels));
  n = 0;
  for_each_sample(module, [&](XmSample* s) { s->finetune = finetunes[n++]; });
  mix_rate = saved_mix_rate;
  *module = saved_module;
  xm_dealloc(memory);
  return frames;
}
