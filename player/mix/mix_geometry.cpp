// mix_geometry.cpp — the buffer geometry. All divisions truncate and are
// done in the order written: the derived values are part of the output.
#include "mix/mix_geometry.h"
#include "xm_player.h"

namespace xmplayer {

int rate_supported(int32_t rate) { return rate >= XM_RATE_MIN && rate <= XM_RATE_MAX; }

Geometry geometry_for(int32_t rate) {
  Geometry g{};
  g.mix_rate = rate;
  g.buffer_ms = 1000;
  g.block_frames = (rate / 50 + 3) & ~3;
  g.buffer_frames = g.block_frames * (g.buffer_ms / 20) * 2;
  g.seconds_per_frame = 1.0f / static_cast<float>(rate);
  g.ramp_length = (rate * 128) / 44100;
  // EXACT: the length is taken as unsigned, then 1/x in single precision.
  g.ramp_length_inverse = 1.0f / static_cast<float>(static_cast<uint32_t>(g.ramp_length));
  return g;
}

}  // namespace xmplayer
