// mix_taps.cpp — the nearest, cubic and sinc frame loops (mix_taps.h): the
// portable ones (one template per kernel) and the SSE2 and AVX2 ones, the
// same arithmetic on every path, and whether a frame's values come straight
// from the sample's memory or through the boundary rule.
//
// Formats: positions are 32.32 fixed point (mix_frame.h); x, the value a
// frame plays, is a float in units of 16-bit sample values, added to the
// frame as the linear loops add it: first value + x * level_left, second
// value + x * level_right.
#include "mix/mix_taps.h"

#include <bit>
#include <type_traits>

// The vector loops: on x86 with SSE2, unless the build has only the
// portable loops.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && !defined(XM_MIX_PORTABLE_ONLY)
#define XM_TAPS_X86 1
#include <immintrin.h>
#else
#define XM_TAPS_X86 0
#endif

#include "mix/mix_frame.h"
#include "mix/mix_loops.h"

namespace xmplayer {

namespace {

using mixer::position_index;

// EXACT: 2^-24 and 1/2 by their bits; a 24-bit fraction times 2^-24 is exact.
constexpr float TWO_TO_MINUS_24 = std::bit_cast<float>(uint32_t{0x33800000});
constexpr float HALF = std::bit_cast<float>(uint32_t{0x3F000000});

// m mod period for m >= 0; mostly m is already below it (a kernel reaches a
// few values past a boundary), so the division is made only for short loops.
inline int64_t wrap(int64_t m, int64_t period) { return m < period ? m : m % period; }

// The value the voice plays at index j, by the rules of mix_taps.h. Only for
// frames near a boundary; j stays within a few values of the pass.
int16_t value_at(const TapSource& s, int64_t j) {
  if (j >= s.direct_low && j <= s.direct_high) return s.data[j];
  const int64_t L = s.loop_end - s.loop_start;
  if (s.loop_mode == LOOP_FORWARD) {
    if (j >= s.loop_end) return s.data[s.loop_start + wrap(j - s.loop_end, L)];
    if (j < s.loop_start && s.looped) return s.data[s.loop_end - 1 - wrap(s.loop_start - 1 - j, L)];
  } else if (s.loop_mode == LOOP_PINGPONG) {
    if (j >= s.loop_end) {
      const int64_t m = wrap(j - s.loop_end, 2 * L);
      return s.data[m < L ? s.loop_end - 1 - m : s.loop_start + (m - L)];
    }
    if (j < s.loop_start && s.looped) {
      const int64_t m = wrap(s.loop_start - 1 - j, 2 * L);
      return s.data[m < L ? s.loop_start + m : s.loop_end - 1 - (m - L)];
    }
  }
  if (j < 0 || j >= s.length) return 0;
  return s.data[j];
}

// Each kernel: the values it reads around index i (BEFORE values before
// it, AFTER after it) and its value from a pointer to value i.
struct Nearest {
  static constexpr int32_t BEFORE = 0, AFTER = 1;
  // EXACT: the value at i when the fraction is below one half, else at i + 1.
  static float value(const int16_t* v, uint32_t frac) { return static_cast<float>(v[frac >> 31]); }
};

struct Cubic {
  static constexpr int32_t BEFORE = 1, AFTER = 2;
  // EXACT: the Catmull-Rom spline through v[-1..2] at t = (frac >> 8) x
  // 2^-24 (exact), in Horner form x = v0 + (t / 2)(a + t (b + t c)) with
  // the integers a = v1 - v-1, b = 2 v-1 - 5 v0 + 4 v1 - v2 and
  // c = 3 (v0 - v1) + v2 - v-1 (exact in 32 bits, then to float, also
  // exact); single precision, one rounding per operation in this order:
  // c t, + b, x t, + a, x (t / 2), + v0.
  static float value(const int16_t* v, uint32_t frac) {
    const int32_t vm1 = v[-1], v0 = v[0], v1 = v[1], v2 = v[2];
    const int32_t a = v1 - vm1;
    const int32_t b = 2 * vm1 - 5 * v0 + 4 * v1 - v2;
    const int32_t c = 3 * (v0 - v1) + v2 - vm1;
    const float t = static_cast<float>(static_cast<int32_t>(frac >> 8)) * TWO_TO_MINUS_24;
    float y = static_cast<float>(c) * t;
    y = static_cast<float>(b) + y;
    y = y * t;
    y = static_cast<float>(a) + y;
    y = y * (t * HALF);
    return static_cast<float>(v0) + y;
  }
};

struct Sinc {
  static constexpr int32_t BEFORE = 3, AFTER = 4;
  // EXACT: the row of the fraction's top 12 bits; the eight products
  // c_k v(i - 3 + k) in single precision, summed as a fixed tree:
  // ((p0 + p1) + (p2 + p3)) + ((p4 + p5) + (p6 + p7)). The vector loops
  // below form the same products and the same sums (an IEEE sum does not
  // depend on its operands' order, only on their grouping).
  static float value(const int16_t* v, uint32_t frac) {
    const float* c = mixer::SINC_TABLE + (frac >> 20) * mixer::SINC_TAPS;
    const float p0 = c[0] * static_cast<float>(v[-3]), p1 = c[1] * static_cast<float>(v[-2]);
    const float p2 = c[2] * static_cast<float>(v[-1]), p3 = c[3] * static_cast<float>(v[0]);
    const float p4 = c[4] * static_cast<float>(v[1]), p5 = c[5] * static_cast<float>(v[2]);
    const float p6 = c[6] * static_cast<float>(v[3]), p7 = c[7] * static_cast<float>(v[4]);
    return ((p0 + p1) + (p2 + p3)) + ((p4 + p5) + (p6 + p7));
  }
};

// x of the frame at `pos` through the boundary rule, for frames whose
// kernel leaves the direct window.
template <class Kernel>
float boundary_value(const TapSource& s, uint64_t pos) {
  const int64_t i = position_index(pos);
  int16_t near[Kernel::BEFORE + Kernel::AFTER + 1];
  for (int32_t k = 0; k <= Kernel::BEFORE + Kernel::AFTER; ++k) near[k] = value_at(s, i - Kernel::BEFORE + k);
  return Kernel::value(near + Kernel::BEFORE, static_cast<uint32_t>(pos));
}

// x of the frame at `pos`: from memory when the whole kernel lies in the
// direct window, else from the values the boundary rule gives.
template <class Kernel>
inline float frame_value(const TapSource& s, uint64_t pos) {
  const int64_t i = position_index(pos);
  if (i - Kernel::BEFORE >= s.direct_low && i + Kernel::AFTER <= s.direct_high) [[likely]]
    return Kernel::value(s.data + i, static_cast<uint32_t>(pos));
  return boundary_value<Kernel>(s, pos);
}

// True when the frames at `pos` and `pos + (n - 1) delta` (and so every
// frame between: a call's indices move one way) have their whole kernels
// in the direct window.
template <class Kernel>
inline bool run_direct(const TapSource& s, uint64_t pos, uint64_t delta, int32_t n) {
  const int64_t first = position_index(pos), last = position_index(pos + static_cast<uint64_t>(n - 1) * delta);
  const int64_t low = first < last ? first : last, high = first < last ? last : first;
  return low - Kernel::BEFORE >= s.direct_low && high + Kernel::AFTER <= s.direct_high;
}

// The levels of a loop: the same pair for every frame (fixed), or frame k's
// own pair (levels[2k], levels[2k + 1]).
struct FixedLevels {
  float right, left;
  float first(int32_t) const { return left; }
  float second(int32_t) const { return right; }
};
struct FrameLevels {
  const float* levels;
  float first(int32_t k) const { return levels[2 * k]; }
  float second(int32_t k) const { return levels[2 * k + 1]; }
};

// Frames from..to - 1 one by one, each through frame_value (the boundary
// rule where its kernel leaves the direct window), the frame `from` at
// `pos`; returns the position after the last. The portable loops' frames
// near a boundary, and the vector loops' frames that fill no group.
template <class Kernel, class Levels>
inline uint64_t frames_one_by_one(const TapSource& s, uint64_t pos, uint64_t delta, float* out, int32_t from,
                                  int32_t to, const Levels& levels) {
  for (int32_t k = from; k < to; ++k, pos += delta) {
    const float x = frame_value<Kernel>(s, pos);
    out[2 * k] = out[2 * k] + x * levels.first(k);
    out[2 * k + 1] = out[2 * k + 1] + x * levels.second(k);
  }
  return pos;
}

// ---- portable: one frame at a time -------------------------------------

// Frames go in runs of up to RUN: a run whose first and last kernels lie
// in the direct window reads the memory without a check per frame.
constexpr int32_t RUN = 16;

template <class Kernel, class Levels>
uint64_t portable_taps(const TapSource& s, uint64_t pos, uint64_t delta, float* out, int32_t count,
                       const Levels& levels) {
  for (int32_t k = 0; k < count;) {
    const int32_t n = count - k < RUN ? count - k : RUN;
    if (run_direct<Kernel>(s, pos, delta, n)) {
      for (const int32_t end = k + n; k < end; ++k, pos += delta) {
        const float x = Kernel::value(s.data + position_index(pos), static_cast<uint32_t>(pos));
        out[2 * k] = out[2 * k] + x * levels.first(k);
        out[2 * k + 1] = out[2 * k + 1] + x * levels.second(k);
      }
    } else {
      pos = frames_one_by_one<Kernel>(s, pos, delta, out, k, k + n, levels);
      k += n;
    }
  }
  return pos;
}

template <class Kernel>
uint64_t fixed_taps(const TapSource& s, uint64_t pos, uint64_t delta, float* out, int32_t count, float level_right,
                    float level_left) {
  return portable_taps<Kernel>(s, pos, delta, out, count, FixedLevels{level_right, level_left});
}

template <class Kernel>
uint64_t levels_taps(const TapSource& s, uint64_t pos, uint64_t delta, float* out, int32_t count, const float* levels) {
  return portable_taps<Kernel>(s, pos, delta, out, count, FrameLevels{levels});
}

const TapLoops nearest_loops = {fixed_taps<Nearest>, levels_taps<Nearest>};
const TapLoops cubic_loops = {fixed_taps<Cubic>, levels_taps<Cubic>};
const TapLoops sinc_loops = {fixed_taps<Sinc>, levels_taps<Sinc>};

#if XM_TAPS_X86

// ---- SSE2: four frames at a time ---------------------------------------
//
// Lane k holds the frame at pos + k delta; per lane the integers and the
// float operations of the scalar kernel, in its order, so every lane equals
// the portable frame. Groups of four whose kernels all lie in the direct
// window go through the lanes; the others frame by frame.

// The four-frame kernels, inlined into their loops (as a call they pass
// their vectors through the stack).
#define XM_SSE2_INLINE __attribute__((always_inline)) inline

// The levels of four frames from frame k as lanes (first, second) of
// frames k, k + 1 (low) and k + 2, k + 3 (high): fixed ones set once per
// call, outside the frame loop.
struct FixedLevels4 {
  __m128 both;
  explicit FixedLevels4(const FixedLevels& l) : both(_mm_set_ps(l.right, l.left, l.right, l.left)) {}
};
inline __m128 levels_low(const FixedLevels4& l, int32_t) { return l.both; }
inline __m128 levels_high(const FixedLevels4& l, int32_t) { return l.both; }
inline __m128 levels_low(const FrameLevels& l, int32_t k) { return _mm_loadu_ps(l.levels + 2 * k); }
inline __m128 levels_high(const FrameLevels& l, int32_t k) { return _mm_loadu_ps(l.levels + 2 * k + 4); }

// Adds x (four frames) times their levels to the frames from frame k.
template <class Levels4>
inline void add4(float* out, int32_t k, __m128 x, const Levels4& levels) {
  float* o = out + 2 * k;
  _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(_mm_unpacklo_ps(x, x), levels_low(levels, k))));
  _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_mul_ps(_mm_unpackhi_ps(x, x), levels_high(levels, k))));
}

// The cubic's float steps (Cubic::value) on four lanes, from its integers
// a, b, c and v0.
inline __m128 cubic_lanes(__m128i a, __m128i b, __m128i c, __m128i z0, __m128i frac) {
  const __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(frac, 8)), _mm_set1_ps(TWO_TO_MINUS_24));
  __m128 y = _mm_mul_ps(_mm_cvtepi32_ps(c), t);
  y = _mm_add_ps(_mm_cvtepi32_ps(b), y);
  y = _mm_mul_ps(y, t);
  y = _mm_add_ps(_mm_cvtepi32_ps(a), y);
  y = _mm_mul_ps(y, _mm_mul_ps(t, _mm_set1_ps(HALF)));
  return _mm_add_ps(_mm_cvtepi32_ps(z0), y);
}

// The sum k0 v-1 + k1 v0 + k2 v1 + k3 v2 of each of four frames, whose
// values are in w01 (frames 0, 1) and w23 (frames 2, 3) as v-1 v0 v1 v2:
// the multiply-add of 16-bit pairs gives k0 v-1 + k1 v0 and k2 v1 + k3 v2
// (exact in 32 bits), the two shuffles put each frame's two halves in
// line, and one addition (exact) sums them.
inline __m128i cubic_dot(__m128i w01, __m128i w23, __m128i k) {
  const __m128 x = _mm_castsi128_ps(_mm_madd_epi16(w01, k)), y = _mm_castsi128_ps(_mm_madd_epi16(w23, k));
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1))));
}

// The four values v[i - 1 .. i + 2] of a frame, one 64-bit load (within
// its kernel).
inline __m128i cubic_window(const int16_t* data, uint64_t pos) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + position_index(pos) - 1));
}

// The values of four frames from `pos`, tap by tap: in `ab` the values
// at i - 1 of frames 0..3, then those at i; in `cd` those at i + 1, then
// at i + 2 (16 bits each).
inline void cubic_windows4(const int16_t* data, uint64_t pos, uint64_t delta, __m128i& ab, __m128i& cd) {
  const uint64_t q1 = pos + delta, q2 = q1 + delta, q3 = q2 + delta;
  const __m128i r01 = _mm_unpacklo_epi16(cubic_window(data, pos), cubic_window(data, q1));  // a0 a1 b0 b1 c0 c1 d0 d1
  const __m128i r23 = _mm_unpacklo_epi16(cubic_window(data, q2), cubic_window(data, q3));
  ab = _mm_unpacklo_epi32(r01, r23);  // a0 a1 a2 a3 b0 b1 b2 b3
  cd = _mm_unpackhi_epi32(r01, r23);
}

// Cubic x of the four frames from `pos` (kernels in the direct window):
// each frame's four values in one load; a, b, c as dot products of them
// with the integer weights of Cubic::value (a = v1 - v-1,
// b = 2 v-1 - 5 v0 + 4 v1 - v2, c = -v-1 + 3 v0 - 3 v1 + v2: the same
// integers), and v0 picked by the weights (0, 1, 0, 0).
XM_SSE2_INLINE __m128 cubic4(const int16_t* data, uint64_t pos, uint64_t delta) {
  const uint64_t q1 = pos + delta, q2 = q1 + delta, q3 = q2 + delta;
  const __m128i w01 = _mm_unpacklo_epi64(cubic_window(data, pos), cubic_window(data, q1));
  const __m128i w23 = _mm_unpacklo_epi64(cubic_window(data, q2), cubic_window(data, q3));
  const __m128i a = cubic_dot(w01, w23, _mm_set_epi16(0, 1, 0, -1, 0, 1, 0, -1));
  const __m128i b = cubic_dot(w01, w23, _mm_set_epi16(-1, 4, -5, 2, -1, 4, -5, 2));
  const __m128i c = cubic_dot(w01, w23, _mm_set_epi16(1, -3, 3, -1, 1, -3, 3, -1));
  const __m128 x = _mm_castsi128_ps(_mm_madd_epi16(w01, _mm_set_epi16(0, 0, 1, 0, 0, 0, 1, 0)));
  const __m128 y = _mm_castsi128_ps(_mm_madd_epi16(w23, _mm_set_epi16(0, 0, 1, 0, 0, 0, 1, 0)));
  const __m128i z0 = _mm_castps_si128(_mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i frac = _mm_set_epi32(static_cast<int32_t>(q3), static_cast<int32_t>(q2), static_cast<int32_t>(q1),
                                     static_cast<int32_t>(pos));
  return cubic_lanes(a, b, c, z0, frac);
}

// The eight products c_k v(i - 3 + k) of a frame, taps 0..3 in `low` and
// 4..7 in `high`.
inline void sinc_products(const int16_t* data, uint64_t pos, __m128& low, __m128& high) {
  const float* c = mixer::SINC_TABLE + (static_cast<uint32_t>(pos) >> 20) * mixer::SINC_TAPS;
  const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + position_index(pos) - 3));
  const __m128i sign = _mm_srai_epi16(values, 15);
  low = _mm_mul_ps(_mm_load_ps(c), _mm_cvtepi32_ps(_mm_unpacklo_epi16(values, sign)));
  high = _mm_mul_ps(_mm_load_ps(c + 4), _mm_cvtepi32_ps(_mm_unpackhi_epi16(values, sign)));
}

// A frame's pair sums (p0 + p1, p2 + p3, p4 + p5, p6 + p7).
inline __m128 sinc_pairs(const int16_t* data, uint64_t pos) {
  __m128 a, b;
  sinc_products(data, pos, a, b);
  return _mm_add_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Sinc x of the four frames from `pos`: the pair sums of each frame, then
// the quad sums (p01 + p23, p45 + p67) of two frames per vector, then the
// last sum, each frame in its lane.
XM_SSE2_INLINE __m128 sinc4(const int16_t* data, uint64_t pos, uint64_t delta) {
  const uint64_t q1 = pos + delta, q2 = q1 + delta, q3 = q2 + delta;
  const __m128 f0 = sinc_pairs(data, pos), f1 = sinc_pairs(data, q1), f2 = sinc_pairs(data, q2),
               f3 = sinc_pairs(data, q3);
  // q01 = (frame 0: p01 + p23, p45 + p67, frame 1: the same)
  const __m128 q01 =
      _mm_add_ps(_mm_shuffle_ps(f0, f1, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(f0, f1, _MM_SHUFFLE(3, 1, 3, 1)));
  const __m128 q23 =
      _mm_add_ps(_mm_shuffle_ps(f2, f3, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(f2, f3, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_ps(_mm_shuffle_ps(q01, q23, _MM_SHUFFLE(2, 0, 2, 0)),
                    _mm_shuffle_ps(q01, q23, _MM_SHUFFLE(3, 1, 3, 1)));
}

// The one-frame sinc of the SSE2 loops: the same tree on lanes.
struct SincSse2 : Sinc {
  static float value(const int16_t* v, uint32_t frac) {
    const float* c = mixer::SINC_TABLE + (frac >> 20) * mixer::SINC_TAPS;
    const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v - 3));
    const __m128i sign = _mm_srai_epi16(values, 15);
    const __m128 a = _mm_mul_ps(_mm_load_ps(c), _mm_cvtepi32_ps(_mm_unpacklo_epi16(values, sign)));
    const __m128 b = _mm_mul_ps(_mm_load_ps(c + 4), _mm_cvtepi32_ps(_mm_unpackhi_epi16(values, sign)));
    const __m128 pairs =
        _mm_add_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128 quads =
        _mm_add_ps(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(2, 3, 0, 1)));  // q01, q01, q23, q23
    return _mm_cvtss_f32(_mm_add_ss(quads, _mm_movehl_ps(quads, quads)));
  }
};

struct Cubic4 {
  using Kernel = Cubic;
  XM_SSE2_INLINE static __m128 x4(const int16_t* data, uint64_t pos, uint64_t delta) {
    return cubic4(data, pos, delta);
  }
};

// The nearest value of a frame (at i, or at i + 1 from a fraction of one
// half on); four of them as int32 lanes, then to float (exact).
inline int32_t nearest_value(const int16_t* data, uint64_t pos) {
  return data[position_index(pos) + static_cast<int32_t>(static_cast<uint32_t>(pos) >> 31)];
}
struct Nearest4 {
  using Kernel = Nearest;
  XM_SSE2_INLINE static __m128 x4(const int16_t* data, uint64_t pos, uint64_t delta) {
    const uint64_t q1 = pos + delta, q2 = q1 + delta, q3 = q2 + delta;
    return _mm_cvtepi32_ps(_mm_set_epi32(nearest_value(data, q3), nearest_value(data, q2), nearest_value(data, q1),
                                         nearest_value(data, pos)));
  }
};

struct Sinc4 {
  using Kernel = SincSse2;
  XM_SSE2_INLINE static __m128 x4(const int16_t* data, uint64_t pos, uint64_t delta) { return sinc4(data, pos, delta); }
};

// Four frames from frame k (pos the first one's position; returns the
// fifth's): on four lanes when their kernels all lie in the direct window,
// else one by one (the boundary rule for those that need it). The SSE2
// loops' step, and the AVX2 loops' for a group of eight that leaves the
// window: a pass of a short loop at a high note is often only a few frames
// long, so such groups are common there, and their first half mostly
// still lies inside.
template <class Lanes, class Levels, class Levels4>
XM_SSE2_INLINE uint64_t taps4(const TapSource& s, uint64_t pos, uint64_t delta, float* out, int32_t k,
                              const Levels& levels, const Levels4& levels4) {
  using Kernel = typename Lanes::Kernel;
  if (run_direct<Kernel>(s, pos, delta, 4)) [[likely]] {
    add4(out, k, Lanes::x4(s.data, pos, delta), levels4);
    return pos + 4 * delta;
  }
  return frames_one_by_one<Kernel>(s, pos, delta, out, k, k + 4, levels);
}

template <class Lanes, class Levels, class Levels4>
uint64_t sse2_taps(const TapSource& s, uint64_t pos, uint64_t delta, float* out, int32_t count, const Levels& levels,
                   const Levels4& levels4) {
  using Kernel = typename Lanes::Kernel;
  int32_t k = 0;
  for (; k + 4 <= count; k += 4) pos = taps4<Lanes>(s, pos, delta, out, k, levels, levels4);
  return frames_one_by_one<Kernel>(s, pos, delta, out, k, count, levels);
}

template <class Lanes>
uint64_t fixed_sse2(const TapSource& s, uint64_t pos, uint64_t delta, float* out, int32_t count, float level_right,
                    float level_left) {
  const FixedLevels fixed{level_right, level_left};
  return sse2_taps<Lanes>(s, pos, delta, out, count, fixed, FixedLevels4(fixed));
}

template <class Lanes>
uint64_t levels_sse2(const TapSource& s, uint64_t pos, uint64_t delta, float* out, int32_t count, const float* levels) {
  return sse2_taps<Lanes>(s, pos, delta, out, count, FrameLevels{levels}, FrameLevels{levels});
}

const TapLoops nearest_loops_sse2 = {fixed_sse2<Nearest4>, levels_sse2<Nearest4>};
const TapLoops cubic_loops_sse2 = {fixed_sse2<Cubic4>, levels_sse2<Cubic4>};
const TapLoops sinc_loops_sse2 = {fixed_sse2<Sinc4>, levels_sse2<Sinc4>};

// ---- AVX2: eight frames at a time --------------------------------------
//
// As the SSE2 loops, eight lanes wide. Under their own target attribute
// (as the linear AVX2 loops), used only once the CPU has reported AVX2.
// No fused multiply-add: each product and sum rounds on its own, as in
// the portable kernels.

#define XM_AVX2 __attribute__((target("avx2")))
#define XM_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// The levels of eight frames from frame k, as FixedLevels4 for four.
struct FixedLevels8 {
  __m256 both;
  XM_AVX2 explicit FixedLevels8(const FixedLevels& l)
      : both(_mm256_set_ps(l.right, l.left, l.right, l.left, l.right, l.left, l.right, l.left)) {}
};
XM_AVX2 inline __m256 levels8_low(const FixedLevels8& l, int32_t) { return l.both; }
XM_AVX2 inline __m256 levels8_high(const FixedLevels8& l, int32_t) { return l.both; }
XM_AVX2 inline __m256 levels8_low(const FrameLevels& l, int32_t k) { return _mm256_loadu_ps(l.levels + 2 * k); }
XM_AVX2 inline __m256 levels8_high(const FrameLevels& l, int32_t k) { return _mm256_loadu_ps(l.levels + 2 * k + 8); }

// Adds x (eight frames) times their levels to the frames from frame k.
template <class Levels8>
XM_AVX2 inline void add8(float* out, int32_t k, __m256 x, const Levels8& levels) {
  const __m256 lo = _mm256_unpacklo_ps(x, x);  // 0 0 1 1 | 4 4 5 5
  const __m256 hi = _mm256_unpackhi_ps(x, x);  // 2 2 3 3 | 6 6 7 7
  float* o = out + 2 * k;
  _mm256_storeu_ps(o, _mm256_add_ps(_mm256_loadu_ps(o),
                                    _mm256_mul_ps(_mm256_permute2f128_ps(lo, hi, 0x20), levels8_low(levels, k))));
  _mm256_storeu_ps(o + 8, _mm256_add_ps(_mm256_loadu_ps(o + 8),
                                        _mm256_mul_ps(_mm256_permute2f128_ps(lo, hi, 0x31), levels8_high(levels, k))));
}

XM_AVX2 inline __m256 cubic_lanes8(__m256i m1, __m256i z0, __m256i p1, __m256i p2, __m256i frac) {
  // The integers of Cubic::value by fewer operations (exact in 32 bits,
  // so the same integers): c = 3 (v0 - v1) + v2 - v-1, and
  // b = (v-1 + v1 - 2 v0) - c.
  const __m256i a = _mm256_sub_epi32(p1, m1);
  const __m256i d = _mm256_sub_epi32(z0, p1);
  const __m256i c = _mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(d, 1), d), p2), m1);
  const __m256i b = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_add_epi32(m1, p1), _mm256_slli_epi32(z0, 1)), c);
  const __m256 t = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(frac, 8)), _mm256_set1_ps(TWO_TO_MINUS_24));
  __m256 y = _mm256_mul_ps(_mm256_cvtepi32_ps(c), t);
  y = _mm256_add_ps(_mm256_cvtepi32_ps(b), y);
  y = _mm256_mul_ps(y, t);
  y = _mm256_add_ps(_mm256_cvtepi32_ps(a), y);
  y = _mm256_mul_ps(y, _mm256_mul_ps(t, _mm256_set1_ps(HALF)));
  return _mm256_add_ps(_mm256_cvtepi32_ps(z0), y);
}

// The 32.32 positions of eight frames from one, as two vectors of 64-bit
// lanes: frames 0, 1, 4, 5 and 2, 3, 6, 7, so that one shuffle of their
// halves gives the eight fractions (or indices) in order.
struct Steps8 {
  __m256i low, high;  // k delta of those frames
};

XM_AVX2 inline Steps8 steps8(uint64_t delta) {
  const auto at = [delta](uint64_t k) { return static_cast<long long>(k * delta); };
  return {_mm256_set_epi64x(at(5), at(4), at(1), at(0)), _mm256_set_epi64x(at(7), at(6), at(3), at(2))};
}

// One tap's values of eight frames: the eight values from v, widened,
// lane k taking value offset[k].
XM_AVX2 inline __m256i cubic_tap8(const int16_t* v, __m256i offset) {
  const __m256i values = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)));
  return _mm256_permutevar8x32_epi32(values, offset);
}

// Cubic x of the eight frames from `pos` (kernels in the direct window;
// `low` and `high` their lowest and highest index).
// When their indices lie within eight values of the lowest (any step below
// one value a frame), each tap's eight values come from one load of the
// eight values from the lowest index plus the tap's offset, put in place by
// a permute on the frames' offsets; the loads then reach past the last
// kernel, so only where the sample's memory (length + 8 values) holds them.
// Otherwise each frame's four values in one load, as in cubic4.
XM_AVX2_INLINE __m256 cubic8(const TapSource& s, uint64_t pos, uint64_t delta, const Steps8& steps, int32_t low,
                             int32_t high) {
  const __m256i base = _mm256_set1_epi64x(static_cast<long long>(pos));
  const __m256 lo = _mm256_castsi256_ps(_mm256_add_epi64(base, steps.low));
  const __m256 hi = _mm256_castsi256_ps(_mm256_add_epi64(base, steps.high));
  const __m256i frac = _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
  __m256i m1, z0, p1, p2;
  if (high - low < 8 && int64_t{low} + 9 < s.length + 8) [[likely]] {
    const __m256i index = _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256i offset = _mm256_sub_epi32(index, _mm256_set1_epi32(low));
    const int16_t* v = s.data + low;
    m1 = cubic_tap8(v - 1, offset);
    z0 = cubic_tap8(v, offset);
    p1 = cubic_tap8(v + 1, offset);
    p2 = cubic_tap8(v + 2, offset);
  } else {
    __m128i ab0, cd0, ab1, cd1;
    cubic_windows4(s.data, pos, delta, ab0, cd0);
    cubic_windows4(s.data, pos + 4 * delta, delta, ab1, cd1);
    // Four int16 of frames 0..3 and four of frames 4..7, widened with
    // their signs.
    m1 = _mm256_cvtepi16_epi32(_mm_unpacklo_epi64(ab0, ab1));
    z0 = _mm256_cvtepi16_epi32(_mm_unpackhi_epi64(ab0, ab1));
    p1 = _mm256_cvtepi16_epi32(_mm_unpacklo_epi64(cd0, cd1));
    p2 = _mm256_cvtepi16_epi32(_mm_unpackhi_epi64(cd0, cd1));
  }
  return cubic_lanes8(m1, z0, p1, p2, frac);
}

// The eight products of a frame at `pos` (eight values widened, times its
// table row).
XM_AVX2 inline __m256 sinc_products8(const int16_t* data, uint64_t pos) {
  const float* c = mixer::SINC_TABLE + (static_cast<uint32_t>(pos) >> 20) * mixer::SINC_TAPS;
  const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + position_index(pos) - 3));
  return _mm256_mul_ps(_mm256_load_ps(c), _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(values)));
}

// Sinc x of the eight frames from `pos`: the horizontal additions form,
// per frame, the pair sums, then p01 + p23 (low half) and p45 + p67 (high
// half) of four frames per vector; the last sum adds the halves, each
// frame in its lane.
XM_AVX2_INLINE __m256 sinc8(const int16_t* data, uint64_t pos, uint64_t delta) {
  const uint64_t q1 = pos + delta, q2 = q1 + delta, q3 = q2 + delta, q4 = q3 + delta, q5 = q4 + delta, q6 = q5 + delta,
                 q7 = q6 + delta;
  const __m256 a = _mm256_hadd_ps(_mm256_hadd_ps(sinc_products8(data, pos), sinc_products8(data, q1)),
                                  _mm256_hadd_ps(sinc_products8(data, q2), sinc_products8(data, q3)));
  const __m256 b = _mm256_hadd_ps(_mm256_hadd_ps(sinc_products8(data, q4), sinc_products8(data, q5)),
                                  _mm256_hadd_ps(sinc_products8(data, q6), sinc_products8(data, q7)));
  return _mm256_add_ps(_mm256_permute2f128_ps(a, b, 0x20), _mm256_permute2f128_ps(a, b, 0x31));
}

struct Cubic8 {
  using Kernel = Cubic;
  using Lanes4 = Cubic4;
  XM_AVX2_INLINE static __m256 x8(const TapSource& s, uint64_t pos, uint64_t delta, const Steps8& steps, int32_t low,
                                  int32_t high) {
    return cubic8(s, pos, delta, steps, low, high);
  }
};
struct Nearest8 {
  using Kernel = Nearest;
  using Lanes4 = Nearest4;
  XM_AVX2_INLINE static __m256 x8(const TapSource& s, uint64_t pos, uint64_t delta, const Steps8&, int32_t, int32_t) {
    const uint64_t q1 = pos + delta, q2 = q1 + delta, q3 = q2 + delta, q4 = q3 + delta, q5 = q4 + delta,
                   q6 = q5 + delta, q7 = q6 + delta;
    const int16_t* d = s.data;
    return _mm256_cvtepi32_ps(_mm256_set_epi32(nearest_value(d, q7), nearest_value(d, q6), nearest_value(d, q5),
                                               nearest_value(d, q4), nearest_value(d, q3), nearest_value(d, q2),
                                               nearest_value(d, q1), nearest_value(d, pos)));
  }
};
struct Sinc8 {
  using Kernel = SincSse2;
  using Lanes4 = Sinc4;
  XM_AVX2_INLINE static __m256 x8(const TapSource& s, uint64_t pos, uint64_t delta, const Steps8&, int32_t, int32_t) {
    return sinc8(s.data, pos, delta);
  }
};

// Clears the upper halves of the vector registers before SSE code: the
// boundary rule (boundary_value, value_at) is compiled for SSE2, and SSE
// instructions run with dirty upper halves wait on them (on a loop of a few
// frames a pass, where many groups of eight take that rule, the AVX2 loops
// ran at a third of the SSE2 loops' speed). An asm statement that clobbers
// every vector register: GCC drops its own _mm256_zeroupper() here,
// believing the halves clean.
#if defined(__x86_64__)
#define XM_AVX2_CLEAN_UPPER()                                                                                          \
  asm volatile("vzeroupper" ::                                                                                         \
                   : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", \
                     "xmm12", "xmm13", "xmm14", "xmm15")
#else  // 32-bit x86: eight vector registers
#define XM_AVX2_CLEAN_UPPER() \
  asm volatile("vzeroupper" ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7")
#endif

template <class Lanes, class Levels, class Levels4, class Levels8>
XM_AVX2 uint64_t avx2_taps(const TapSource& s, uint64_t pos, uint64_t delta, float* out, int32_t count,
                           const Levels& levels, const Levels4& levels4, const Levels8& levels8) {
  using Kernel = typename Lanes::Kernel;
  const Steps8 steps = steps8(delta);
  const uint64_t last_step = 7 * delta;
  int32_t k = 0;
  for (; k + 8 <= count; k += 8) {
    // The lowest and highest index of the eight frames (run_direct's test).
    const int32_t first = position_index(pos), last = position_index(pos + last_step);
    const int32_t low = first < last ? first : last, high = first < last ? last : first;
    if (int64_t{low} - Kernel::BEFORE >= s.direct_low && int64_t{high} + Kernel::AFTER <= s.direct_high) [[likely]] {
      add8(out, k, Lanes::x8(s, pos, delta, steps, low, high), levels8);
      pos += 8 * delta;
    } else {
      XM_AVX2_CLEAN_UPPER();
      pos = taps4<typename Lanes::Lanes4>(s, pos, delta, out, k, levels, levels4);
      pos = taps4<typename Lanes::Lanes4>(s, pos, delta, out, k + 4, levels, levels4);
    }
  }
  XM_AVX2_CLEAN_UPPER();  // the last frames may take the boundary rule too
  if (k + 4 <= count) {
    pos = taps4<typename Lanes::Lanes4>(s, pos, delta, out, k, levels, levels4);
    k += 4;
  }
  return frames_one_by_one<Kernel>(s, pos, delta, out, k, count, levels);
}

template <class Lanes>
XM_AVX2 uint64_t fixed_avx2(const TapSource& s, uint64_t pos, uint64_t delta, float* out, int32_t count,
                            float level_right, float level_left) {
  const FixedLevels fixed{level_right, level_left};
  return avx2_taps<Lanes>(s, pos, delta, out, count, fixed, FixedLevels4(fixed), FixedLevels8(fixed));
}

template <class Lanes>
XM_AVX2 uint64_t levels_avx2(const TapSource& s, uint64_t pos, uint64_t delta, float* out, int32_t count,
                             const float* levels) {
  return avx2_taps<Lanes>(s, pos, delta, out, count, FrameLevels{levels}, FrameLevels{levels}, FrameLevels{levels});
}

const TapLoops nearest_loops_avx2 = {fixed_avx2<Nearest8>, levels_avx2<Nearest8>};
const TapLoops cubic_loops_avx2 = {fixed_avx2<Cubic8>, levels_avx2<Cubic8>};
const TapLoops sinc_loops_avx2 = {fixed_avx2<Sinc8>, levels_avx2<Sinc8>};

#endif  // XM_TAPS_X86

// The whole table from its first half: copies only, so every row holds the
// script's values.
bool build_sinc_table() {
  using mixer::SINC_PHASES, mixer::SINC_TAPS;
  for (int32_t p = 0; p < SINC_PHASES / 2; ++p) {
    const float* row = mixer::SINC_HALF_TABLE + p * SINC_TAPS;
    float* low = mixer::SINC_TABLE + p * SINC_TAPS;
    float* high = mixer::SINC_TABLE + (SINC_PHASES - 1 - p) * SINC_TAPS;
    for (int32_t k = 0; k < SINC_TAPS; ++k) {
      low[k] = row[k];
      high[SINC_TAPS - 1 - k] = row[k];
    }
  }
  return true;
}

}  // namespace

namespace mixer {
alignas(32) float SINC_TABLE[SINC_PHASES * SINC_TAPS];
}  // namespace mixer

TapSource tap_source(const Sample* sample, bool looped) {
  TapSource s;
  s.data = sample->data;
  s.length = sample->length;
  s.loop_start = sample->loop_start;
  s.loop_end = int64_t{sample->loop_start} + sample->loop_length;
  s.loop_mode = sample->loop_mode;
  s.looped = looped;
  s.direct_low = 0;
  if (s.loop_mode == LOOP_FORWARD || s.loop_mode == LOOP_PINGPONG) {
    s.direct_high = s.loop_end;               // the guard value: data[s] (forward), data[e - 1] (ping-pong)
    if (looped) s.direct_low = s.loop_start;  // below it the loop's own values
  } else {
    s.direct_high = s.length + 7;  // the zeros after the sample
  }
  return s;
}

const TapLoops* tap_loops(Interpolation mode, const MixLoops& linear) {
#if XM_TAPS_X86
  // The vector set of the linear loops' path.
  const bool avx2 = &linear == mix_loops_avx2(), sse2 = &linear == mix_loops_sse2();
#else
  (void)linear;
#endif
  switch (mode) {
#if XM_TAPS_X86
    case Interpolation::NEAREST: return avx2 ? &nearest_loops_avx2 : sse2 ? &nearest_loops_sse2 : &nearest_loops;
#else
    case Interpolation::NEAREST: return &nearest_loops;
#endif
#if XM_TAPS_X86
    case Interpolation::CUBIC: return avx2 ? &cubic_loops_avx2 : sse2 ? &cubic_loops_sse2 : &cubic_loops;
#else
    case Interpolation::CUBIC: return &cubic_loops;
#endif
    case Interpolation::SINC: {
      // Built once, by the first caller (a thread-safe static); every
      // render thread calls this before its first sinc frame.
      static const bool built = build_sinc_table();
      (void)built;
#if XM_TAPS_X86
      return avx2 ? &sinc_loops_avx2 : sse2 ? &sinc_loops_sse2 : &sinc_loops;
#else
      return &sinc_loops;
#endif
    }
    default: return nullptr;
  }
}

}  // namespace xmplayer
