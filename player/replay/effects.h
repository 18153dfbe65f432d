// effects.h — the numbers of the effect column and of the Exy
// sub-commands, and the bounds the effects clamp with, shared by row
// processing (tick 0) and the per-tick effects.
#pragma once
#include <stdint.h>

namespace xmplayer {

inline int32_t clamp_max(int32_t value, int32_t max) { return value > max ? max : value; }
inline int32_t clamp_min(int32_t value, int32_t min) { return value < min ? min : value; }

// FT2 reading: FT2's period is 16-bit. A slide up (1xx, E1y, X1y) stops at
// period 1, the result judged as a signed 16-bit value; a slide down (2xx,
// E2y, X2y) stops at 31999 only when its result, judged the same way, lies
// in 32000..32767: a result past 32767 reads as negative and runs on, so
// the period wraps at 65536 (FT2 compares signed where its bound wants an
// unsigned comparison).
inline int32_t ft2_period_up(int32_t period, int32_t amount) {
  const int32_t p = (period - amount) & 0xFFFF;
  return static_cast<int16_t>(p) < 1 ? 1 : p;
}
inline int32_t ft2_period_down(int32_t period, int32_t amount) {
  const int32_t p = (period + amount) & 0xFFFF;
  return static_cast<int16_t>(p) >= 32000 ? 31999 : p;
}

// Effect numbers of the effect column (the letters a tracker shows).
enum : uint8_t {
  FX_ARPEGGIO = 0,
  FX_PORTA_UP = 1,
  FX_PORTA_DOWN = 2,
  FX_TONE_PORTA = 3,
  FX_VIBRATO = 4,
  FX_TONE_PORTA_VOLSLIDE = 5,
  FX_VIBRATO_VOLSLIDE = 6,
  FX_TREMOLO = 7,
  FX_SET_PANNING = 8,
  FX_SAMPLE_OFFSET = 9,
  FX_VOLUME_SLIDE = 10,
  FX_POSITION_JUMP = 11,
  FX_SET_VOLUME = 12,
  FX_PATTERN_BREAK = 13,
  FX_EXTENDED = 14,
  FX_SET_SPEED = 15,
  FX_SET_GLOBAL_VOLUME = 16,
  FX_GLOBAL_VOLUME_SLIDE = 17,
  FX_KEY_OFF = 20,
  FX_ENVELOPE_POSITION = 21,
  FX_PANNING_SLIDE = 25,
  FX_MULTI_RETRIG = 27,
  FX_TREMOR = 29,
  FX_EXTRA_FINE_PORTA = 33,
};

// Sub-commands of Exy (x).
enum : uint8_t {
  EX_FINE_PORTA_UP = 1,
  EX_FINE_PORTA_DOWN = 2,
  EX_GLISSANDO = 3,
  EX_VIBRATO_WAVEFORM = 4,
  EX_SET_FINETUNE = 5,
  EX_PATTERN_LOOP = 6,
  EX_TREMOLO_WAVEFORM = 7,
  EX_SET_PANNING = 8,
  EX_RETRIGGER = 9,
  EX_FINE_VOLUME_UP = 10,
  EX_FINE_VOLUME_DOWN = 11,
  EX_NOTE_CUT = 12,
  EX_NOTE_DELAY = 13,
  EX_PATTERN_DELAY = 14,
};

}  // namespace xmplayer
