// audio_geometry.cpp — the buffer geometry. All divisions truncate and are
// done in the order written: the derived values are part of the output.
#include "output/audio_geometry.h"
#include "xm_player.h"

int32_t mix_rate = 0;
int32_t block_frames = 0;
int32_t buffer_ms = 1000;
int32_t buffer_frames = 0;
float seconds_per_sample = 0.0f;
int32_t ramp_length = 0;
float ramp_length_inverse = 0.0f;

int xm_rate_supported(int32_t rate) { return rate >= XM_RATE_MIN && rate <= XM_RATE_MAX; }

void xm_set_geometry(int32_t rate) {
  block_frames = (rate / 50 + 3) & ~3;
  buffer_frames = block_frames * (buffer_ms / 20) * 2;
  seconds_per_sample = 1.0f / static_cast<float>(rate);
  ramp_length = (rate * 128) / 44100;
  // EXACT: the length is taken as unsigned, then 1/x in single precision.
  ramp_length_inverse = 1.0f / static_cast<float>(static_cast<uint32_t>(ramp_length));
}
