// mix_loops_scalar.cpp — the portable frame loops: one frame at a time in
// plain C++, on every CPU. The reference the vector loops must equal.
#include "mix/mix_frame.h"
#include "mix/mix_loops.h"

namespace xmplayer {

namespace {

using mixer::mix_frame;

uint64_t fixed_scalar(const int16_t* data, uint64_t pos, uint64_t delta, float* out, int32_t count, float level_right,
                      float level_left) {
  for (; count >= 2; count -= 2) {
    mix_frame(data, pos, out, level_right, level_left);
    pos += delta;
    mix_frame(data, pos, out + 2, level_right, level_left);
    pos += delta;
    out += 4;
  }
  if (count != 0) {
    mix_frame(data, pos, out, level_right, level_left);
    pos += delta;
  }
  return pos;
}

uint64_t levels_scalar(const int16_t* data, uint64_t pos, uint64_t delta, float* out, int32_t count,
                       const float* levels) {
  for (int32_t k = 0; k < count; ++k) {
    mix_frame(data, pos, out + 2 * k, levels[2 * k + 1], levels[2 * k]);
    pos += delta;
  }
  return pos;
}

// 1.5 x 2^23: added to a float of magnitude below 2^22, it leaves a sum in
// [2^23, 2^24), where the spacing of floats is exactly 1.
constexpr float ROUNDING_BIAS = 12582912.0f;

// EXACT: nearest integer, ties to even. Clamping to the integer bounds
// first gives the same result as rounding first (both bounds are integers
// and rounding is monotone), and keeps the value small enough for the
// bias: the addition then rounds to an integer in the default rounding
// mode (ties to even, the bias being even), and the subtraction is exact.
inline int16_t to_pcm16(float x) {
  x = x > 32767.0f ? 32767.0f : x;
  x = x < -32768.0f ? -32768.0f : x;
  const float rounded = (x + ROUNDING_BIAS) - ROUNDING_BIAS;
  return static_cast<int16_t>(static_cast<int32_t>(rounded));
}

void pcm16_scalar(int16_t* pcm, const float* floats, int64_t count) {
  for (int64_t k = 0; k < count; ++k) pcm[k] = to_pcm16(floats[k]);
}

}  // namespace

const MixLoops mix_loops_scalar = {fixed_scalar, levels_scalar, pcm16_scalar};

}  // namespace xmplayer
