// mix_block.cpp — block mixing (every in-use voice into a stretch of the
// float mix buffer) and the float-to-PCM conversion of a finished block.
// Reads the voice table only through mix_voice; owns no state.
//
// Formats: float frames are two 32-bit floats in units of 16-bit sample
// values; PCM frames two signed 16-bit values, first (left) then second.
#include "mix/mix_voice.h"

#include "mix/mix_loops.h"

void mix_block(float* out, int32_t frames, int32_t voices) {
  if (frames <= 0) return;
  if (voices > XM_NUM_VOICES) voices = XM_NUM_VOICES;
  // EXACT: voice by voice, each over the whole stretch, so every float
  // receives the voices' contributions in index order.
  for (int v = 0; v < voices; ++v) mix_voice(&xm_voices[v], out, frames);
}

void mix_to_pcm16(int16_t* pcm, const float* floats, int32_t frames) {
  if (frames <= 0 || pcm == nullptr || floats == nullptr) return;
  mix_loops->pcm16(pcm, floats, int64_t{frames} * 2);
}
