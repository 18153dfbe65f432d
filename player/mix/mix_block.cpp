// mix_block.cpp — block mixing (every in-use voice into a stretch of the
// float mix buffer) and the float-to-PCM conversion of a finished block.
// Reads the voice table only through mix_voice; owns no state.
//
// Formats: float frames are two 32-bit floats in units of 16-bit sample
// values; PCM frames two signed 16-bit values, first (left) then second.
#include "mix/mix_voice.h"

void mix_block(float* out, int32_t frames, int32_t voices) {
  if (frames <= 0) return;
  if (voices > XM_NUM_VOICES) voices = XM_NUM_VOICES;
  // EXACT: voice by voice, each over the whole stretch, so every float
  // receives the voices' contributions in index order.
  for (int v = 0; v < voices; ++v) mix_voice(&xm_voices[v], out, frames);
}

namespace {

// 1.5 x 2^23: added to a float of magnitude below 2^22, it leaves a sum in
// [2^23, 2^24), where the spacing of floats is exactly 1.
constexpr float ROUNDING_BIAS = 12582912.0f;

// EXACT: nearest integer, ties to even. Clamping to the integer bounds
// first gives the same result as rounding first (both bounds are integers
// and rounding is monotone), and keeps the value small enough for the
// bias: the addition then rounds to an integer in the default rounding
// mode (ties to even, the bias being even), and the subtraction is exact.
// Portable, and it vectorises, unlike a call to nearbyintf.
inline int16_t to_pcm16(float x) {
  x = x > 32767.0f ? 32767.0f : x;
  x = x < -32768.0f ? -32768.0f : x;
  const float rounded = (x + ROUNDING_BIAS) - ROUNDING_BIAS;
  return static_cast<int16_t>(static_cast<int32_t>(rounded));
}

}  // namespace

void mix_to_pcm16(int16_t* pcm, const float* floats, int32_t frames) {
  if (frames <= 0 || pcm == nullptr || floats == nullptr) return;
  const int64_t count = int64_t{frames} * 2;
  for (int64_t k = 0; k < count; ++k) pcm[k] = to_pcm16(floats[k]);
}
