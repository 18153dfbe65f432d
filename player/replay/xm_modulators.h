// xm_modulators.h — tone portamento, vibrato, auto-vibrato, tremolo, tremor.
#pragma once
#include "load/xm_records.h"
#include "replay/xm_channel.h"

void xm_tone_portamento(XmChannel* channel);
void xm_vibrato(XmChannel* channel);
// The per-tick vibrato advance that follows a vibrato step outside tick 0.
void xm_vibrato_advance(XmChannel* channel);
void xm_auto_vibrato(XmChannel* channel, const XmInstrument* instrument);
void xm_tremolo(XmChannel* channel);
void xm_tremor(XmChannel* channel);

// The three shapes of vibrato and tremolo (xm_wave_amplitude's `shape`).
// A waveform index (wave_control nibble AND 3) maps to a shape: 0 sine,
// 1 ramp, 2 square, and 3 square for vibrato but sine for tremolo.
constexpr int32_t XM_WAVE_SINE = 0;
constexpr int32_t XM_WAVE_RAMP = 1;
constexpr int32_t XM_WAVE_SQUARE = 2;  // any shape >= 2

// Waveform amplitudes, exposed for tests: shape XM_WAVE_* at position
// -32..31 gives 0..255; auto-vibrato type at q 0..255 gives -64..64.
int32_t xm_wave_amplitude(int32_t shape, int32_t position);
int32_t xm_auto_vibrato_shape(int32_t type, int32_t q);
