// mix_loops_x86.cpp — the frame loops for x86 vector units: SSE2 four
// frames at a time (always present on x86-64; on 32-bit x86 the build asks
// for it, and without it only the portable loops exist), AVX2 eight frames
// at a time.
// The AVX2 functions carry their own target attribute, so nothing else in
// the program is compiled for AVX2 and they run only after the CPU has
// been asked (mix_loops.cpp). Built only for x86; elsewhere the accessors
// return null.
//
// Per lane the operations are those of mixer::mix_frame, in its order and
// precision: the frame's 32.32 position from the pass's start by 64-bit
// integer additions, the pair data[i], data[i + 1] (read as one 32-bit
// little-endian load: low half data[i], high half data[i + 1]), the halved
// fraction to float times K, v - u as an integer then to float, times the
// weight, plus u; then the frame's first value plus x times level_left and
// its second plus x times level_right. Frames left over at the end of a call
// go through mix_frame itself.
#include "mix/mix_loops.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#include <immintrin.h>

#include <cstring>

#include "mix/mix_frame.h"
#endif

namespace xmplayer {

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)

namespace {

using mixer::K;
using mixer::mix_frame;
using mixer::position_index;

// The two values a frame at `pos` interpolates between, as one 32-bit word.
inline int32_t value_pair(const int16_t* data, uint64_t pos) {
  int32_t pair;
  std::memcpy(&pair, data + position_index(pos), sizeof pair);
  return pair;
}

inline int32_t half_fraction(uint64_t pos) { return static_cast<int32_t>(static_cast<uint32_t>(pos) >> 1); }

// ---- SSE2: four frames -------------------------------------------------

// x for the frames at pos, pos + delta, .. pos + 3 delta; `pos` moves on by 4 delta.
inline __m128 interpolate4(const int16_t* data, uint64_t& pos, uint64_t delta) {
  const uint64_t p0 = pos, p1 = p0 + delta, p2 = p1 + delta, p3 = p2 + delta;
  pos = p3 + delta;
  const __m128i pair =
      _mm_set_epi32(value_pair(data, p3), value_pair(data, p2), value_pair(data, p1), value_pair(data, p0));
  const __m128i frac = _mm_set_epi32(half_fraction(p3), half_fraction(p2), half_fraction(p1), half_fraction(p0));
  const __m128i u = _mm_srai_epi32(_mm_slli_epi32(pair, 16), 16);
  const __m128i v = _mm_srai_epi32(pair, 16);
  const __m128 w = _mm_mul_ps(_mm_cvtepi32_ps(frac), _mm_set1_ps(K));
  return _mm_add_ps(_mm_cvtepi32_ps(u), _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_sub_epi32(v, u))));
}

uint64_t fixed_sse2(const int16_t* data, uint64_t pos, uint64_t delta, float* out, int32_t count, float level_right,
                    float level_left) {
  const __m128 levels = _mm_set_ps(level_right, level_left, level_right, level_left);  // lanes b, a, b, a
  for (; count >= 4; count -= 4, out += 8) {
    const __m128 x = interpolate4(data, pos, delta);
    _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), _mm_mul_ps(_mm_unpacklo_ps(x, x), levels)));
    _mm_storeu_ps(out + 4, _mm_add_ps(_mm_loadu_ps(out + 4), _mm_mul_ps(_mm_unpackhi_ps(x, x), levels)));
  }
  for (; count > 0; --count, out += 2) {
    mix_frame(data, pos, out, level_right, level_left);
    pos += delta;
  }
  return pos;
}

uint64_t levels_sse2(const int16_t* data, uint64_t pos, uint64_t delta, float* out, int32_t count,
                     const float* levels) {
  for (; count >= 4; count -= 4, out += 8, levels += 8) {
    const __m128 x = interpolate4(data, pos, delta);
    _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), _mm_mul_ps(_mm_unpacklo_ps(x, x), _mm_loadu_ps(levels))));
    _mm_storeu_ps(out + 4,
                  _mm_add_ps(_mm_loadu_ps(out + 4), _mm_mul_ps(_mm_unpackhi_ps(x, x), _mm_loadu_ps(levels + 4))));
  }
  for (; count > 0; --count, out += 2, levels += 2) {
    mix_frame(data, pos, out, levels[1], levels[0]);
    pos += delta;
  }
  return pos;
}

// EXACT: as the scalar conversion — clamp to [-32768, 32767] (min and max
// with the bound as first operand keep the value itself where the
// comparison fails, as the scalar selects do), round by adding and
// subtracting 1.5 x 2^23 (ties to even), then truncate the integral float.
// The pack saturates nothing more: every value is in range by then.
void pcm16_sse2(int16_t* pcm, const float* floats, int64_t count) {
  const __m128 top = _mm_set1_ps(32767.0f), bottom = _mm_set1_ps(-32768.0f), bias = _mm_set1_ps(12582912.0f);
  int64_t k = 0;
  for (; k + 8 <= count; k += 8) {
    __m128 a = _mm_loadu_ps(floats + k), b = _mm_loadu_ps(floats + k + 4);
    a = _mm_max_ps(bottom, _mm_min_ps(top, a));
    b = _mm_max_ps(bottom, _mm_min_ps(top, b));
    a = _mm_sub_ps(_mm_add_ps(a, bias), bias);
    b = _mm_sub_ps(_mm_add_ps(b, bias), bias);
    const __m128i packed = _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + k), packed);
  }
  if (k < count) mix_loops_scalar.pcm16(pcm + k, floats + k, count - k);
}

const MixLoops loops_sse2 = {fixed_sse2, levels_sse2, pcm16_sse2};

// ---- AVX2: eight frames ------------------------------------------------

#define XM_AVX2 __attribute__((target("avx2")))

// Positions of eight frames, as two vectors of four 64-bit lanes: `low`
// holds frames 0, 1, 4, 5 and `high` frames 2, 3, 6, 7, so that one
// shuffle of their low 32-bit halves puts the fractions of frames 0..7 in
// order. The indices come from the scalar position (pairs8).
struct Positions8 {
  __m256i low, high, step8;
};

XM_AVX2 inline Positions8 positions8(uint64_t pos, uint64_t delta) {
  long long at[8];
  for (int k = 0; k < 8; ++k) at[k] = static_cast<long long>(pos + static_cast<uint64_t>(k) * delta);
  Positions8 p;
  p.low = _mm256_set_epi64x(at[5], at[4], at[1], at[0]);
  p.high = _mm256_set_epi64x(at[7], at[6], at[3], at[2]);
  p.step8 = _mm256_set1_epi64x(static_cast<long long>(8 * delta));
  return p;
}

// The value pairs of the eight frames from `pos` on. Scalar loads into
// the lanes: on the CPUs measured they beat a gather instruction.
XM_AVX2 inline __m256i pairs8(const int16_t* data, uint64_t pos, uint64_t delta) {
  const uint64_t p1 = pos + delta, p2 = p1 + delta, p3 = p2 + delta, p4 = p3 + delta, p5 = p4 + delta, p6 = p5 + delta,
                 p7 = p6 + delta;
  __m128i a = _mm_cvtsi32_si128(value_pair(data, pos));
  a = _mm_insert_epi32(a, value_pair(data, p1), 1);
  a = _mm_insert_epi32(a, value_pair(data, p2), 2);
  a = _mm_insert_epi32(a, value_pair(data, p3), 3);
  __m128i b = _mm_cvtsi32_si128(value_pair(data, p4));
  b = _mm_insert_epi32(b, value_pair(data, p5), 1);
  b = _mm_insert_epi32(b, value_pair(data, p6), 2);
  b = _mm_insert_epi32(b, value_pair(data, p7), 3);
  return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

// x of the eight frames from `pos` (= the first frame of p); p moves on by 8 delta.
XM_AVX2 inline __m256 interpolate8(const int16_t* data, uint64_t pos, uint64_t delta, Positions8& p) {
  const __m256 lo = _mm256_castsi256_ps(p.low), hi = _mm256_castsi256_ps(p.high);
  const __m256i fraction = _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
  p.low = _mm256_add_epi64(p.low, p.step8);
  p.high = _mm256_add_epi64(p.high, p.step8);
  const __m256i pair = pairs8(data, pos, delta);
  const __m256i u = _mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16);
  const __m256i v = _mm256_srai_epi32(pair, 16);
  const __m256 w = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(fraction, 1)), _mm256_set1_ps(K));
  return _mm256_add_ps(_mm256_cvtepi32_ps(u), _mm256_mul_ps(w, _mm256_cvtepi32_ps(_mm256_sub_epi32(v, u))));
}

// Frames 0..3 and 4..7 of x, each value twice (for the two values of a frame).
XM_AVX2 inline void spread8(__m256 x, __m256& first, __m256& second) {
  const __m256 lo = _mm256_unpacklo_ps(x, x);  // 0 0 1 1 | 4 4 5 5
  const __m256 hi = _mm256_unpackhi_ps(x, x);  // 2 2 3 3 | 6 6 7 7
  first = _mm256_permute2f128_ps(lo, hi, 0x20);
  second = _mm256_permute2f128_ps(lo, hi, 0x31);
}

// The last 1..7 frames of a call as one vector: lanes past the end take the
// first frame's position (a readable index), and only the frames' own
// floats are read and written (masked).
XM_AVX2 inline __m256 interpolate_tail(const int16_t* data, uint64_t pos, uint64_t delta, int32_t count) {
  long long at[8];
  for (int k = 0; k < 8; ++k) at[k] = static_cast<long long>(k < count ? pos + static_cast<uint64_t>(k) * delta : pos);
  Positions8 p;
  p.low = _mm256_set_epi64x(at[5], at[4], at[1], at[0]);
  p.high = _mm256_set_epi64x(at[7], at[6], at[3], at[2]);
  p.step8 = _mm256_setzero_si256();
  const __m256 lo = _mm256_castsi256_ps(p.low), hi = _mm256_castsi256_ps(p.high);
  const __m256i fraction = _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
  __m128i a = _mm_cvtsi32_si128(value_pair(data, static_cast<uint64_t>(at[0])));
  a = _mm_insert_epi32(a, value_pair(data, static_cast<uint64_t>(at[1])), 1);
  a = _mm_insert_epi32(a, value_pair(data, static_cast<uint64_t>(at[2])), 2);
  a = _mm_insert_epi32(a, value_pair(data, static_cast<uint64_t>(at[3])), 3);
  __m128i b = _mm_cvtsi32_si128(value_pair(data, static_cast<uint64_t>(at[4])));
  b = _mm_insert_epi32(b, value_pair(data, static_cast<uint64_t>(at[5])), 1);
  b = _mm_insert_epi32(b, value_pair(data, static_cast<uint64_t>(at[6])), 2);
  b = _mm_insert_epi32(b, value_pair(data, static_cast<uint64_t>(at[7])), 3);
  const __m256i pair = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
  const __m256i u = _mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16);
  const __m256i v = _mm256_srai_epi32(pair, 16);
  const __m256 w = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(fraction, 1)), _mm256_set1_ps(K));
  return _mm256_add_ps(_mm256_cvtepi32_ps(u), _mm256_mul_ps(w, _mm256_cvtepi32_ps(_mm256_sub_epi32(v, u))));
}

// Masks of the floats of the first `count` frames (two floats each) in the
// first and the second eight floats.
XM_AVX2 inline void tail_masks(int32_t count, __m256i& first, __m256i& second) {
  const __m256i floats = _mm256_set1_epi32(2 * count);
  first = _mm256_cmpgt_epi32(floats, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  second = _mm256_cmpgt_epi32(floats, _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15));
}

XM_AVX2 inline void add_masked(float* out, __m256i mask, __m256 values) {
  _mm256_maskstore_ps(out, mask, _mm256_add_ps(_mm256_maskload_ps(out, mask), values));
}

XM_AVX2 uint64_t fixed_avx2(const int16_t* data, uint64_t pos, uint64_t delta, float* out, int32_t count,
                            float level_right, float level_left) {
  if (count >= 8) {
    const __m256 levels = _mm256_set_ps(level_right, level_left, level_right, level_left, level_right, level_left,
                                        level_right, level_left);
    Positions8 p = positions8(pos, delta);
    for (; count >= 8; count -= 8, out += 16, pos += 8 * delta) {
      __m256 first, second;
      spread8(interpolate8(data, pos, delta, p), first, second);
      _mm256_storeu_ps(out, _mm256_add_ps(_mm256_loadu_ps(out), _mm256_mul_ps(first, levels)));
      _mm256_storeu_ps(out + 8, _mm256_add_ps(_mm256_loadu_ps(out + 8), _mm256_mul_ps(second, levels)));
    }
  }
  if (count == 1) {
    mix_frame(data, pos, out, level_right, level_left);
    return pos + delta;
  }
  if (count > 1) {
    const __m256 levels = _mm256_set_ps(level_right, level_left, level_right, level_left, level_right, level_left,
                                        level_right, level_left);
    __m256 first, second;
    __m256i mask_first, mask_second;
    spread8(interpolate_tail(data, pos, delta, count), first, second);
    tail_masks(count, mask_first, mask_second);
    add_masked(out, mask_first, _mm256_mul_ps(first, levels));
    if (count > 4) add_masked(out + 8, mask_second, _mm256_mul_ps(second, levels));
    pos += static_cast<uint64_t>(count) * delta;
  }
  return pos;
}

XM_AVX2 uint64_t levels_avx2(const int16_t* data, uint64_t pos, uint64_t delta, float* out, int32_t count,
                             const float* levels) {
  if (count >= 8) {
    Positions8 p = positions8(pos, delta);
    for (; count >= 8; count -= 8, out += 16, levels += 16, pos += 8 * delta) {
      __m256 first, second;
      spread8(interpolate8(data, pos, delta, p), first, second);
      _mm256_storeu_ps(out, _mm256_add_ps(_mm256_loadu_ps(out), _mm256_mul_ps(first, _mm256_loadu_ps(levels))));
      _mm256_storeu_ps(out + 8,
                       _mm256_add_ps(_mm256_loadu_ps(out + 8), _mm256_mul_ps(second, _mm256_loadu_ps(levels + 8))));
    }
  }
  if (count == 1) {
    mix_frame(data, pos, out, levels[1], levels[0]);
    return pos + delta;
  }
  if (count > 1) {
    __m256 first, second;
    __m256i mask_first, mask_second;
    spread8(interpolate_tail(data, pos, delta, count), first, second);
    tail_masks(count, mask_first, mask_second);
    add_masked(out, mask_first, _mm256_mul_ps(first, _mm256_maskload_ps(levels, mask_first)));
    if (count > 4) add_masked(out + 8, mask_second, _mm256_mul_ps(second, _mm256_maskload_ps(levels + 8, mask_second)));
    pos += static_cast<uint64_t>(count) * delta;
  }
  return pos;
}

XM_AVX2 void pcm16_avx2(int16_t* pcm, const float* floats, int64_t count) {
  const __m256 top = _mm256_set1_ps(32767.0f), bottom = _mm256_set1_ps(-32768.0f), bias = _mm256_set1_ps(12582912.0f);
  int64_t k = 0;
  for (; k + 16 <= count; k += 16) {
    __m256 a = _mm256_loadu_ps(floats + k), b = _mm256_loadu_ps(floats + k + 8);
    a = _mm256_max_ps(bottom, _mm256_min_ps(top, a));
    b = _mm256_max_ps(bottom, _mm256_min_ps(top, b));
    a = _mm256_sub_ps(_mm256_add_ps(a, bias), bias);
    b = _mm256_sub_ps(_mm256_add_ps(b, bias), bias);
    // The pack works within 128-bit halves; the permute puts 0..15 in order.
    const __m256i packed = _mm256_packs_epi32(_mm256_cvttps_epi32(a), _mm256_cvttps_epi32(b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pcm + k), _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  if (k < count) pcm16_sse2(pcm + k, floats + k, count - k);
}

const MixLoops loops_avx2 = {fixed_avx2, levels_avx2, pcm16_avx2};

}  // namespace

const MixLoops* mix_loops_sse2(void) { return &loops_sse2; }
const MixLoops* mix_loops_avx2(void) { return &loops_avx2; }

#else

const MixLoops* mix_loops_sse2(void) { return nullptr; }
const MixLoops* mix_loops_avx2(void) { return nullptr; }

#endif

}  // namespace xmplayer
