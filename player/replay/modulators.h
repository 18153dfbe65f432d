// modulators.h — tone portamento, vibrato, auto-vibrato, tremolo, tremor.
#pragma once
#include "song/records.h"
#include "replay/channel.h"

namespace xmplayer {

void tone_portamento(Channel* channel);
// The FT2 reading's tone portamento: one step in ft2_porta_direction, the
// period snapping to the target once the step reaches or passes it.
void ft2_tone_portamento(Channel* channel);
void vibrato_step(Channel* channel);
// The per-tick vibrato advance that follows a vibrato step outside tick 0.
void vibrato_advance(Channel* channel);
void auto_vibrato(Channel* channel, const Instrument* instrument);
void tremolo_step(Channel* channel);
void tremor_step(Channel* channel);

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
