// modulators.h — tone portamento, vibrato, auto-vibrato, tremolo, tremor.
#pragma once
#include "song/records.h"
#include "replay/channel.h"
#include "replay/player.h"

namespace xmplayer {

void tone_portamento(Channel* channel);
// The FT2 reading's tone portamento: one step in ft2_porta_direction, the
// period snapping to the target once the step reaches or passes it.
void ft2_tone_portamento(Channel* channel);
void vibrato_step(Channel* channel);
// The per-tick vibrato advance that follows a vibrato step outside tick 0.
void vibrato_advance(Channel* channel);
void auto_vibrato(Channel* channel, const Instrument* instrument);
// FT2 reading: the auto-vibrato as FT2 steps it (see modulators.cpp).
void ft2_auto_vibrato(Channel* channel, const Instrument* instrument);

// FT2 reading: the vibrato step as FT2 takes it (sets ft2_period_hold too).
void ft2_vibrato_step(const XmModule* module, Channel* channel);
// FT2 reading: at a row's start, drops the held pitch offset where FT2
// sets the pitch afresh; `note_starts`: the cell's note sounds anew.
void ft2_vibrato_row_start(Channel* channel, const Cell& cell, bool note_starts);
// FT2 reading: the tremolo step as FT2 takes it (sets ft2_tremolo_hold too).
void ft2_tremolo_step(Channel* channel);
// FT2 reading: the tremolo offset the voice hears at tick 0 of a row (0, or
// the held one where a tremolo row follows a tremolo row that leaves the
// volume alone). Call before last_effect takes the row's effect.
int32_t ft2_tremolo_row_start(Channel* channel, const Cell& cell);
void tremolo_step(Channel* channel);
void tremor_step(Channel* channel);
// FT2 reading: tremor's step on a tick (none at tick 0), and the muting it
// leaves, applied once the tick's volume is known.
void ft2_tremor_step(Channel* channel);
void ft2_tremor_apply(Channel* channel);

// The three shapes of vibrato and tremolo (wave_amplitude's `shape`).
// A waveform index (wave_control nibble AND 3) maps to a shape: 0 sine,
// 1 ramp, 2 square, and 3 square for vibrato but sine for tremolo.
constexpr int32_t WAVE_SINE = 0;
constexpr int32_t WAVE_RAMP = 1;
constexpr int32_t WAVE_SQUARE = 2;  // any shape >= 2

// Waveform amplitudes, exposed for tests: shape XM_WAVE_* at position
// -32..31 gives 0..255; auto-vibrato type at q 0..255 gives -64..64.
int32_t wave_amplitude(int32_t shape, int32_t position);
int32_t auto_vibrato_shape(int32_t type, int32_t q);

}  // namespace xmplayer
