// mix_taps.cpp — the nearest, cubic and sinc frame loops (mix_taps.h): one
// template per kernel, the same arithmetic whether a frame's values come
// straight from the sample's memory or through the boundary rule.
//
// Formats: positions are 32.32 fixed point (mix_frame.h); x, the value a
// frame plays, is a float in units of 16-bit sample values, added to the
// frame as the linear loops add it: first value + x * level_left, second
// value + x * level_right.
#include "mix/mix_taps.h"

#include <bit>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#include <immintrin.h>
#endif

#include "mix/mix_frame.h"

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
  // ((p0 + p1) + (p2 + p3)) + ((p4 + p5) + (p6 + p7)).
  static float value(const int16_t* v, uint32_t frac) {
    const float* c = mixer::SINC_TABLE + (frac >> 20) * mixer::SINC_TAPS;
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
    // The same products and sums on SSE2 lanes: products 0..3 and 4..7 in
    // two vectors, then the pair sums (p0 + p1, p2 + p3, p4 + p5, p6 + p7;
    // an IEEE sum does not depend on its operands' order), then the two
    // halves' sums, then the last sum: bit for bit the scalar tree.
    __m128i values;
    std::memcpy(&values, v - 3, sizeof values);
    const __m128i sign = _mm_srai_epi16(values, 15);
    const __m128 low = _mm_cvtepi32_ps(_mm_unpacklo_epi16(values, sign));
    const __m128 high = _mm_cvtepi32_ps(_mm_unpackhi_epi16(values, sign));
    const __m128 a = _mm_mul_ps(_mm_loadu_ps(c), low), b = _mm_mul_ps(_mm_loadu_ps(c + 4), high);
    const __m128 pairs =
        _mm_add_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128 quads =
        _mm_add_ps(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(2, 3, 0, 1)));  // q01, q01, q23, q23
    return _mm_cvtss_f32(_mm_add_ss(quads, _mm_movehl_ps(quads, quads)));
#else
    const float p0 = c[0] * static_cast<float>(v[-3]), p1 = c[1] * static_cast<float>(v[-2]);
    const float p2 = c[2] * static_cast<float>(v[-1]), p3 = c[3] * static_cast<float>(v[0]);
    const float p4 = c[4] * static_cast<float>(v[1]), p5 = c[5] * static_cast<float>(v[2]);
    const float p6 = c[6] * static_cast<float>(v[3]), p7 = c[7] * static_cast<float>(v[4]);
    return ((p0 + p1) + (p2 + p3)) + ((p4 + p5) + (p6 + p7));
#endif
  }
};

// x of the frame at `pos`: from memory when the whole kernel lies in the
// direct window, else from the values the boundary rule gives.
template <class Kernel>
inline float frame_value(const TapSource& s, uint64_t pos) {
  const int64_t i = position_index(pos);
  const uint32_t frac = static_cast<uint32_t>(pos);
  if (i - Kernel::BEFORE >= s.direct_low && i + Kernel::AFTER <= s.direct_high) [[likely]]
    return Kernel::value(s.data + i, frac);
  int16_t near[Kernel::BEFORE + Kernel::AFTER + 1];
  for (int32_t k = 0; k <= Kernel::BEFORE + Kernel::AFTER; ++k) near[k] = value_at(s, i - Kernel::BEFORE + k);
  return Kernel::value(near + Kernel::BEFORE, frac);
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
// Cubic, four frames at once on SSE2 lanes (lane k the frame at
// pos + k delta): per lane the integers a, b, c and the float operations of
// Cubic::value in its order, so every lane equals the scalar frame. Only
// for four frames whose kernels all lie in the direct window (the caller
// checks); `pos` moves on by 4 delta.
inline __m128 cubic4(const TapSource& s, uint64_t& pos, uint64_t delta) {
  // Lanes set from registers (_mm_set_epi32), not stored to memory and
  // loaded back: small stores read by one wide load stall the CPU.
  const uint64_t q0 = pos, q1 = q0 + delta, q2 = q1 + delta, q3 = q2 + delta;
  pos = q3 + delta;
  const int16_t *w0 = s.data + position_index(q0), *w1 = s.data + position_index(q1), *w2 = s.data + position_index(q2),
                *w3 = s.data + position_index(q3);
  const __m128i m1 = _mm_set_epi32(w3[-1], w2[-1], w1[-1], w0[-1]);
  const __m128i z0 = _mm_set_epi32(w3[0], w2[0], w1[0], w0[0]);
  const __m128i p1 = _mm_set_epi32(w3[1], w2[1], w1[1], w0[1]);
  const __m128i p2 = _mm_set_epi32(w3[2], w2[2], w1[2], w0[2]);
  const __m128i t24 = _mm_set_epi32(
      static_cast<int32_t>(static_cast<uint32_t>(q3) >> 8), static_cast<int32_t>(static_cast<uint32_t>(q2) >> 8),
      static_cast<int32_t>(static_cast<uint32_t>(q1) >> 8), static_cast<int32_t>(static_cast<uint32_t>(q0) >> 8));
  // a = v1 - v-1; b = 2 v-1 - 5 v0 + 4 v1 - v2; c = 3 (v0 - v1) + v2 - v-1
  // (shifts and additions give the same integers as the products).
  const __m128i a = _mm_sub_epi32(p1, m1);
  const __m128i five_v0 = _mm_add_epi32(_mm_slli_epi32(z0, 2), z0);
  const __m128i b =
      _mm_sub_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(m1, 1), five_v0), _mm_slli_epi32(p1, 2)), p2);
  const __m128i d = _mm_sub_epi32(z0, p1);
  const __m128i c = _mm_sub_epi32(_mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(d, 1), d), p2), m1);
  const __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(t24), _mm_set1_ps(TWO_TO_MINUS_24));
  __m128 y = _mm_mul_ps(_mm_cvtepi32_ps(c), t);
  y = _mm_add_ps(_mm_cvtepi32_ps(b), y);
  y = _mm_mul_ps(y, t);
  y = _mm_add_ps(_mm_cvtepi32_ps(a), y);
  y = _mm_mul_ps(y, _mm_mul_ps(t, _mm_set1_ps(HALF)));
  return _mm_add_ps(_mm_cvtepi32_ps(z0), y);
}

// True when the four frames from `pos` have their whole cubic kernels in
// the direct window: the indices move monotonically, so the first and the
// last frame bound them.
inline bool cubic4_direct(const TapSource& s, uint64_t pos, uint64_t delta) {
  const int64_t first = position_index(pos), last = position_index(pos + 3 * delta);
  const int64_t low = first < last ? first : last, high = first < last ? last : first;
  return low - Cubic::BEFORE >= s.direct_low && high + Cubic::AFTER <= s.direct_high;
}

uint64_t fixed_cubic_sse2(const TapSource& s, uint64_t pos, uint64_t delta, float* out, int32_t count,
                          float level_right, float level_left) {
  const __m128 levels = _mm_set_ps(level_right, level_left, level_right, level_left);
  while (count > 0) {
    if (count >= 4 && cubic4_direct(s, pos, delta)) {
      const __m128 x = cubic4(s, pos, delta);
      _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), _mm_mul_ps(_mm_unpacklo_ps(x, x), levels)));
      _mm_storeu_ps(out + 4, _mm_add_ps(_mm_loadu_ps(out + 4), _mm_mul_ps(_mm_unpackhi_ps(x, x), levels)));
      out += 8;
      count -= 4;
    } else {
      const float x = frame_value<Cubic>(s, pos);
      out[0] = out[0] + x * level_left;
      out[1] = out[1] + x * level_right;
      pos += delta;
      out += 2;
      --count;
    }
  }
  return pos;
}

uint64_t levels_cubic_sse2(const TapSource& s, uint64_t pos, uint64_t delta, float* out, int32_t count,
                           const float* levels) {
  while (count > 0) {
    if (count >= 4 && cubic4_direct(s, pos, delta)) {
      const __m128 x = cubic4(s, pos, delta);
      _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), _mm_mul_ps(_mm_unpacklo_ps(x, x), _mm_loadu_ps(levels))));
      _mm_storeu_ps(out + 4,
                    _mm_add_ps(_mm_loadu_ps(out + 4), _mm_mul_ps(_mm_unpackhi_ps(x, x), _mm_loadu_ps(levels + 4))));
      out += 8;
      levels += 8;
      count -= 4;
    } else {
      const float x = frame_value<Cubic>(s, pos);
      out[0] = out[0] + x * levels[0];
      out[1] = out[1] + x * levels[1];
      pos += delta;
      out += 2;
      levels += 2;
      --count;
    }
  }
  return pos;
}
#endif

template <class Kernel>
uint64_t fixed_taps(const TapSource& s, uint64_t pos, uint64_t delta, float* out, int32_t count, float level_right,
                    float level_left) {
  for (; count > 0; --count, out += 2) {
    const float x = frame_value<Kernel>(s, pos);
    out[0] = out[0] + x * level_left;
    out[1] = out[1] + x * level_right;
    pos += delta;
  }
  return pos;
}

template <class Kernel>
uint64_t levels_taps(const TapSource& s, uint64_t pos, uint64_t delta, float* out, int32_t count, const float* levels) {
  for (; count > 0; --count, out += 2, levels += 2) {
    const float x = frame_value<Kernel>(s, pos);
    out[0] = out[0] + x * levels[0];
    out[1] = out[1] + x * levels[1];
    pos += delta;
  }
  return pos;
}

const TapLoops nearest_loops = {fixed_taps<Nearest>, levels_taps<Nearest>};
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
const TapLoops cubic_loops = {fixed_cubic_sse2, levels_cubic_sse2};
#else
const TapLoops cubic_loops = {fixed_taps<Cubic>, levels_taps<Cubic>};
#endif
const TapLoops sinc_loops = {fixed_taps<Sinc>, levels_taps<Sinc>};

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

const TapLoops* tap_loops(Interpolation mode) {
  switch (mode) {
    case Interpolation::NEAREST: return &nearest_loops;
    case Interpolation::CUBIC: return &cubic_loops;
    case Interpolation::SINC: {
      // Built once, by the first caller (a thread-safe static); every
      // render thread calls this before its first sinc frame.
      static const bool built = build_sinc_table();
      (void)built;
      return &sinc_loops;
    }
    default: return nullptr;
  }
}

}  // namespace xmplayer
