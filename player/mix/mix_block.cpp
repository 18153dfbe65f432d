// mix_voices.cpp — block mixing (every in-use voice into a stretch of the
// float mix buffer) and the float-to-PCM conversion of a finished block.
// Reads the voice table only through mix_voice; owns no state.
//
// Formats: float frames are two 32-bit floats in units of 16-bit sample
// values; PCM frames two signed 16-bit values, first (left) then second.
#include "mix/mix_voice.h"

#include "mix/mix_loops.h"

namespace xmplayer {

void mix_voices(Voice* voices, const uint8_t* muted, float* out, int32_t frames, const Geometry& geometry,
                int32_t count, Interpolation interpolation) {
  if (frames <= 0) return;
  if (count > MAX_VOICES) count = MAX_VOICES;
  // EXACT: voice by voice, each over the whole stretch, so every float
  // receives the voices' contributions in index order.
  for (int v = 0; v < count; ++v) {
    mix_voice(&voices[v], muted != nullptr && muted[v] != 0 ? nullptr : out, frames, geometry, interpolation);
  }
}

void mix_catch_up(Voice* voice, int64_t* frames, const Geometry& geometry) {
  while (*frames > 0) {
    const int32_t n = *frames > INT32_MAX ? INT32_MAX : static_cast<int32_t>(*frames);
    mix_voice(voice, nullptr, n, geometry);
    *frames -= n;
  }
}

void mix_to_pcm16(int16_t* pcm, const float* floats, int32_t frames) {
  if (frames <= 0 || pcm == nullptr || floats == nullptr) return;
  mix_loops().pcm16(pcm, floats, int64_t{frames} * 2);
}

}  // namespace xmplayer
