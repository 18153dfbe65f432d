// mix_output.h — the listener's shaping of a finished float block, between
// the mix and its conversion to PCM: the stereo separation and the output
// gain. Owns no state; the module carries the settings (XmModule).
//
// Formats: a float frame is two floats in units of 16-bit sample values,
// first (left) then second (right); the separation is a whole percentage,
// 0..200 (100: the mix as it is); the gain is in tenths of a dB, -400..200
// (0: the mix as it is).
#pragma once
#include <stdint.h>

namespace xmplayer {

constexpr int32_t SEPARATION_DEFAULT = 100;
constexpr int32_t SEPARATION_MAX = 200;
constexpr int32_t GAIN_TENTHS_MIN = -400;  // -40.0 dB
constexpr int32_t GAIN_TENTHS_MAX = 200;   // +20.0 dB

// GAIN_FACTORS[n - GAIN_TENTHS_MIN]: 10^(n / 200) to single precision,
// written out (gain_table.cpp, from scripts/gen_gain_table.py) so that no
// platform's pow takes part.
extern const float GAIN_FACTORS[GAIN_TENTHS_MAX - GAIN_TENTHS_MIN + 1];

// True when the settings change nothing: the block keeps its bytes and
// shape_block is not called.
constexpr bool output_unshaped(int32_t separation, int32_t gain_tenths) {
  return separation == SEPARATION_DEFAULT && gain_tenths == 0;
}

// Applies `separation` (0..200) and then the gain of `gain_tenths`
// (GAIN_TENTHS_MIN..GAIN_TENTHS_MAX) to `frames` float frames in place.
// Nothing is clamped: the PCM conversion after it saturates, the float
// output keeps whatever lies beyond full scale.
void shape_block(float* floats, int32_t frames, int32_t separation, int32_t gain_tenths);

}  // namespace xmplayer
