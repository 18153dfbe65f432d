// mix_frame.h — the resampler's per-frame arithmetic, shared by mix_voice
// and the frame loops of every instruction set (mix_loops.h): the
// interpolation weight, the interpolated value and its addition to a frame.
//
// Formats: positions are 32.32 fixed point in a uint64 (integer part
// signed, fraction unsigned); float levels are factors where 1.0 stands for
// a gain of 255; a float frame is two floats, the first (left) taking level_left,
// the second (right) level_right.
#pragma once
#include <bit>
#include <stdint.h>

namespace xmplayer {

namespace mixer {

// EXACT: the constants are single-precision values given by their bits.
// K is slightly below 2^-31 (so a full fraction weighs 0.99989, never 1);
// Q is one ulp below the correctly rounded 1/255, and the output depends on it.
constexpr float K = std::bit_cast<float>(uint32_t{0x2FFFF910});
constexpr float Q = std::bit_cast<float>(uint32_t{0x3B808080});
constexpr float H = std::bit_cast<float>(uint32_t{0x3B800000});  // 1/256
constexpr float F255 = std::bit_cast<float>(uint32_t{0x437F0000});
constexpr float F256 = std::bit_cast<float>(uint32_t{0x43800000});

// EXACT: single precision, one rounding per operation in this order: the
// halved fraction (a non-negative 31-bit integer) to float, times K; v - u
// (exact as an integer), times w, plus u. The vector loops do the same
// operations lane by lane.
inline float interpolate(int32_t u, int32_t v, uint32_t frac) {
  const float w = static_cast<float>(static_cast<int32_t>(frac >> 1)) * K;
  return static_cast<float>(u) + w * static_cast<float>(v - u);
}

// Integer part of a 32.32 position (the high word read as signed).
inline int32_t position_index(uint64_t pos) { return static_cast<int32_t>(static_cast<uint32_t>(pos >> 32)); }

inline void mix_frame(const int16_t* data, uint64_t pos, float* out, float level_right, float level_left) {
  const int32_t i = position_index(pos);
  const float x = interpolate(data[i], data[i + 1], static_cast<uint32_t>(pos));
  out[0] = out[0] + x * level_left;
  out[1] = out[1] + x * level_right;
}

}  // namespace mixer

}  // namespace xmplayer
