// clock.cpp — the sequencer clock: one call of run_tick per tick turns
// ticks into rows and orders, set_bpm turns a tempo into frames per tick,
// and the play-state and channel resets of play start. Writes only the
// player's song clock and its channel table; never a pattern or an
// instrument. Ticks last frames_per_tick output frames (2.5 / bpm s); a row
// lasts speed + pattern_delay_ticks ticks.
#include "replay/clock.h"

#include <string.h>

#include "mix/mix_voice.h"
#include "replay/channel.h"
#include "replay/row.h"
#include "replay/tick_effects.h"

namespace xmplayer {

namespace {

// Rows of the pattern that order `order` names, or 0 where that position
// lies outside the module.
// SAFETY: the clock reaches orders the file does not vouch for: a
// song_length above 256 runs `order` past the 256-entry order table, and a
// restart_position at or beyond song_length reaches entries outside the
// song, whose pattern numbers need not exist. Such a position counts as a
// pattern of 0 rows: row processing plays it as one empty row (row_cells)
// and the pattern-end rule then moves on to the next order, so time goes on
// evenly and the song comes back to its own orders where it can.
int32_t pattern_rows(const XmModule* module, int32_t order) {
  if (order < 0 || order >= 256 || module->song->patterns == nullptr) return 0;
  const int32_t pattern = module->song->order_table[order];
  if (pattern >= module->song->num_patterns_alloc) return 0;
  return module->song->patterns[pattern].num_rows;
}

}  // namespace

void set_bpm(XmModule* module, int32_t bpm) {
  module->clock.bpm = bpm;
  // SAFETY: Fxx gives 32..255 and the loader keeps default_bpm positive, but
  // a tempo below 1 has no tick length (bpm 0 divides by zero); it is timed
  // as 1, the slowest tempo there is.
  const int32_t tempo = bpm < 1 ? 1 : bpm;
  // EXACT: four double operations in this order, each rounded, then
  // truncation. Where 2.5 * rate / bpm is a whole number the rounding of the
  // steps decides: 21 gives 5249 and 42 gives 2624 at 44100 Hz, not 5250
  // and 2625.
  const double t1 = (2.0 * tempo) / 5.0;
  const double t2 = 1000.0 / t1;  // tick length in milliseconds
  const double t3 = t2 * module->geometry.mix_rate;
  const double t4 = t3 / 1000.0;
  // SAFETY: the renderer needs at least one frame per tick to make progress
  // (a rate of 0 before a device is open, or a huge tempo, would give 0).
  int32_t frames = 1;
  if (t4 >= 2147483647.0) {
    frames = INT32_MAX;
  } else if (t4 >= 1.0) {
    frames = static_cast<int32_t>(t4);
  }
  module->clock.frames_per_tick = frames;
}

namespace {

// One tick (run_tick). At tick 0, *loop_jump (when not null) is set to 1 when
// the row just entered chose a pattern-loop jump (E6y) as its following row,
// 0 otherwise; on the other ticks it is left alone.
inline void tick_once(XmModule* module, int32_t* loop_jump) {
  if (module->clock.tick != 0) {
    process_tick(module);
  } else {
    // Enter the row that the previous row chose (order 0, row 0 at play
    // start, where both hold -1).
    if (module->clock.next_order >= 0) module->clock.order = module->clock.next_order;
    if (module->clock.next_row >= 0) module->clock.row = module->clock.next_row;

    if (loop_jump) *loop_jump = 0;
    int32_t loop_target = -1;
    process_row(module, &loop_target);

    // No Bxx or Dxx in the row: a pattern-loop jump, else the next row, else
    // the next order (the restart position after the song's last order).
    // With Bxx or Dxx, a loop target of the same row is dropped.
    if (module->clock.next_row == -1) {
      const int32_t candidate = loop_target >= 0 ? loop_target : module->clock.row + 1;
      if (candidate < pattern_rows(module, module->clock.order)) {
        module->clock.next_row = candidate;
        if (loop_jump && loop_target >= 0) *loop_jump = 1;
      } else {
        const int32_t following = module->clock.order + 1;
        module->clock.next_order = following >= module->song->song_length ? module->song->restart_position : following;
        module->clock.next_row = 0;
      }
    }
  }

  // Speed and pattern delay are compared afresh on every tick, so a speed or
  // delay set at tick 0 already sets this row's length. Speed 0 or 1: every
  // tick is a row.
  module->clock.tick += 1;
  if (module->clock.tick >= module->clock.speed + module->clock.pattern_delay_ticks) {
    module->clock.tick = 0;
    module->clock.pattern_delay_ticks = 0;
  }
}

// FT2 reading: the song position at the end of each pass of `speed` ticks,
// in FT2's order of steps. The row moves on by one, a delayed row (EEy)
// stays for its passes, an E6y jump takes the break row; then, at the
// pattern's end or after a Bxx or Dxx, the next order starts at the break
// row, which is cleared only there. So the row an E6y jump went to lingers:
// a pattern ending after a loop sends the next order to the loop's row.
void ft2_next_position(XmModule* module) {
  SongClock& c = module->clock;
  int32_t row = c.next_row + 1;
  int32_t order = c.next_order;
  if (c.ft2_delay_passes > 0) {
    c.ft2_passes_left = c.ft2_delay_passes;
    c.ft2_delay_passes = 0;
  }
  if (c.ft2_passes_left > 0) {
    c.ft2_passes_left -= 1;
    if (c.ft2_passes_left > 0) row -= 1;
  }
  if (c.ft2_loop_jump) {
    c.ft2_loop_jump = 0;
    row = c.ft2_break_row;
  }
  if (row >= pattern_rows(module, order) || c.ft2_order_jump) {
    row = c.ft2_break_row;
    c.ft2_break_row = 0;
    order = c.ft2_jump_order >= 0 ? c.ft2_jump_order : order + 1;
    c.ft2_jump_order = -1;
    c.ft2_order_jump = 0;
    // Past the song's end, also by Bxx or by Dxx on the last order: the
    // restart position.
    if (order >= module->song->song_length) order = module->song->restart_position;
  }
  c.next_row = row;
  c.next_order = order;
}

// FT2 reading: one tick. A row is read (tick-0 processing) only on the
// first pass of a delayed row; the further passes run every tick, their
// first included, as later ticks (the tick count starts again at 0 for each
// pass, so tick-counted effects act in every pass). The position moves at
// the end of every pass (ft2_next_position).
inline void ft2_tick_once(XmModule* module, int32_t* loop_jump) {
  SongClock& c = module->clock;
  if (c.tick != 0 || c.ft2_passes_left > 0) {
    process_tick(module);
  } else {
    if (c.next_order >= 0) c.order = c.next_order;
    if (c.next_row >= 0) c.row = c.next_row;
    int32_t unused = -1;
    process_row(module, &unused);  // Bxx, Dxx, E6y and EEy write the ft2_ fields
    c.next_order = c.order;
    c.next_row = c.row;
    if (loop_jump) *loop_jump = c.ft2_loop_jump;
  }
  c.tick += 1;
  if (c.tick >= c.speed) {
    c.tick = 0;
    ft2_next_position(module);
  }
}

}  // namespace

bool tick_reads_row(const XmModule* module) {
  return module->clock.tick == 0 && !(ft2_reading(module) && module->clock.ft2_passes_left > 0);
}

#if XM_FT2_READING
void ft2_position_jump(XmModule* module, uint8_t param) {
  module->clock.ft2_jump_order = param;
  module->clock.ft2_break_row = 0;
  module->clock.ft2_order_jump = 1;
}

void ft2_pattern_break(XmModule* module, uint8_t param) {
  const int32_t target = 10 * (param >> 4) + (param & 0x0F);
  module->clock.ft2_break_row = target > 63 ? 0 : target;
  module->clock.ft2_order_jump = 1;
}

void ft2_pattern_loop(XmModule* module, Channel* channel, uint8_t count) {
  if (count == 0) {
    channel->loop_row = module->clock.row;
    return;
  }
  if (channel->loop_count == 0) {
    channel->loop_count = count;
  } else {
    channel->loop_count -= 1;
    if (channel->loop_count == 0) return;
  }
  module->clock.ft2_break_row = channel->loop_row;
  module->clock.ft2_loop_jump = 1;
}

void ft2_pattern_delay(XmModule* module, uint8_t passes) { module->clock.ft2_delay_passes = passes + 1; }
#endif

void run_tick(XmModule* module) {
  if (ft2_reading(module)) {
    ft2_tick_once(module, nullptr);
  } else {
    tick_once(module, nullptr);
  }
}

void run_tick_reporting_loop(XmModule* module, int32_t* loop_jump) {
  if (ft2_reading(module)) {
    ft2_tick_once(module, loop_jump);
  } else {
    tick_once(module, loop_jump);
  }
}

void reset_play_state(XmModule* module) {
  // In this order; global_volume_slide_memory keeps its value from earlier
  // playback of the same module.
  module->clock.global_volume = module->song->default_global_volume;
  module->clock.speed = module->song->default_speed;
  module->clock.row = 0;
  module->clock.order = 0;
  module->clock.next_order = -1;
  module->clock.next_row = -1;
  module->clock.frames_left = 0;
  module->clock.tick = 0;
  module->clock.pattern_delay_ticks = 0;
  module->clock.time_ms = 0;
  module->clock.ft2_break_row = 0;
  module->clock.ft2_jump_order = -1;
  module->clock.ft2_loop_jump = 0;
  module->clock.ft2_order_jump = 0;
  module->clock.ft2_delay_passes = 0;
  module->clock.ft2_passes_left = 0;
  set_bpm(module, module->song->default_bpm);
}

void reset_channels(XmModule* module) {
  // SAFETY: the table has MAX_CHANNELS records; a larger num_channels is
  // refused by the loader, and never written past the table here.
  int32_t channels = module->song->num_channels;
  if (channels > MAX_CHANNELS) channels = MAX_CHANNELS;
  for (int32_t i = 0; i < channels; ++i) {
    memset(&module->channels[i], 0, sizeof(Channel));
    module->channels[i].voice = &module->voices[i];
  }
}

}  // namespace xmplayer
