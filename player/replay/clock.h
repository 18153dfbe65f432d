// clock.h — the sequencer clock: ticks into rows and orders, tempo into
// frames per tick, and the play-state reset. State lives in the module's
// song clock (XmModule::clock).
#pragma once
#include "replay/player.h"

namespace xmplayer {

// One tick: row processing at tick 0, per-tick effects otherwise, then the
// choice of the following row and the tick advance. An order outside the
// order table or naming a pattern the module lacks counts as a pattern of 0
// rows (it plays one empty row, then the next order follows).
void run_tick(XmModule* module);

// run_tick that also tells, at tick 0, whether the row it entered chose a
// pattern-loop jump (an E6y target within the pattern) as its following
// row: *loop_jump = 1, else 0; on other ticks *loop_jump is left alone. For
// the song-length dry run, which must not count the repeats of a loop.
void run_tick_reporting_loop(XmModule* module, int32_t* loop_jump);

// True when the next run_tick reads a row (tick-0 processing): at tick 0,
// except, in the FT2 reading, on the further passes of a delayed row.
bool tick_reads_row(const XmModule* module);

// FT2 reading: the position effects as FT2 records them while it scans a
// row (the later channel's value wins); the position moves at the pass's
// end. Bxx: order `param` (the restart position past the song's end) at
// row 0. Dxx: the next order at row 10x + y (0 above 63). E6y: E60 marks the
// loop's row, E6y (y > 0) jumps back to it y times. EEy: y further passes.
void ft2_position_jump(XmModule* module, uint8_t param);
void ft2_pattern_break(XmModule* module, uint8_t param);
void ft2_pattern_loop(XmModule* module, Channel* channel, uint8_t count);
void ft2_pattern_delay(XmModule* module, uint8_t passes);

// bpm and frames_per_tick = trunc(((1000 / ((2 * bpm) / 5)) * mix_rate) / 1000),
// each step in double precision. bpm is stored as given; frames_per_tick is
// always at least 1 (a bpm below 1 is timed as 1).
void set_bpm(XmModule* module, int32_t bpm);

// The play-state reset (global volume, speed, position, counters, tempo).
void reset_play_state(XmModule* module);

// Zero-fills channels 0..num_channels-1 and binds channel i to voice i.
void reset_channels(XmModule* module);

}  // namespace xmplayer
