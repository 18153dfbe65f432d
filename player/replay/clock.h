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

// bpm and frames_per_tick = trunc(((1000 / ((2 * bpm) / 5)) * mix_rate) / 1000),
// each step in double precision. bpm is stored as given; frames_per_tick is
// always at least 1 (a bpm below 1 is timed as 1).
void set_bpm(XmModule* module, int32_t bpm);

// The play-state reset (global volume, speed, position, counters, tempo).
void reset_play_state(XmModule* module);

// Zero-fills channels 0..num_channels-1 and binds channel i to voice i.
void reset_channels(XmModule* module);

}  // namespace xmplayer
