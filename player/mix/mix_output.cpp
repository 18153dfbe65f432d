// mix_output.cpp — the stereo separation and the output gain of a finished
// float block (mix_output.h).
#include "mix/mix_output.h"

namespace xmplayer {

// EXACT: single precision, one rounding per operation, in this order, frame
// by frame (vector units may take several frames at once: each lane does
// the same operations):
//   separation (when not 100): s = separation / 100 (one division),
//     M = (L + R) x 0.5, S = (L - R) x 0.5, d = S x s,
//     L' = M + d, R' = M - d; at 0 both are M itself (L' == R', also in
//     the sign of a zero);
//   gain (when not 0): L'' = L' x g, R'' = R' x g, g from GAIN_FACTORS.
// The halvings are exact (a power of two) except below the smallest normal
// float. Separation applies before the gain, so a mono block stays mono.
void shape_block(float* floats, int32_t frames, int32_t separation, int32_t gain_tenths) {
  const int64_t count = int64_t{frames} * 2;
  if (separation == 0) {
    for (int64_t k = 0; k < count; k += 2) {
      const float mid = (floats[k] + floats[k + 1]) * 0.5f;
      floats[k] = mid;
      floats[k + 1] = mid;
    }
  } else if (separation != SEPARATION_DEFAULT) {
    const float s = static_cast<float>(separation) / 100.0f;
    for (int64_t k = 0; k < count; k += 2) {
      const float left = floats[k], right = floats[k + 1];
      const float mid = (left + right) * 0.5f;
      const float side = ((left - right) * 0.5f) * s;
      floats[k] = mid + side;
      floats[k + 1] = mid - side;
    }
  }
  if (gain_tenths != 0) {
    const float g = GAIN_FACTORS[gain_tenths - GAIN_TENTHS_MIN];
    for (int64_t k = 0; k < count; ++k) floats[k] = floats[k] * g;
  }
}

}  // namespace xmplayer
