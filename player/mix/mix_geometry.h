// mix_geometry.h — the buffer geometry derived from an output rate. Each
// module holds its own (the rate it renders or plays at), set by play start
// from the device's rate or by offline rendering from the rate asked for.
// Read by the clock (mix_rate), the voice update (mix_rate), the resampler
// (ramp_length, ramp_length_inverse) and the block renderer.
#pragma once
#include <stdint.h>

namespace xmplayer {

struct Geometry {
  int32_t mix_rate;           // output frames per second
  int32_t block_frames;       // frames per ring block: (rate / 50 + 3) & ~3
  int32_t buffer_ms;          // 1000: base of the ring length
  int32_t buffer_frames;      // block_frames * (buffer_ms / 20) * 2 (100 blocks)
  float seconds_per_frame;    // 1 / rate, single precision
  int32_t ramp_length;        // rate * 128 / 44100 frames
  float ramp_length_inverse;  // 1 / ramp_length, single precision
};

// 1 when `rate` is within XM_RATE_MIN..XM_RATE_MAX.
int rate_supported(int32_t rate);
// The geometry of `rate` (mix_rate included).
Geometry geometry_for(int32_t rate);

}  // namespace xmplayer
