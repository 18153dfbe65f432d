// test_mixer_model.cpp — the resampler against a slow reference model of
// the same rules, bit for bit, over random samples, loops, steps, ramp
// states, stretch lengths and rates. The model is written for plainness:
// 128-bit positions, one frame at a time, the loop wrap and the ping-pong
// reflections as repeated steps on the integer part and fraction. It
// catches faults in how the fast code splits passes, pairs frames, bounds
// its divisions and shortcuts long wraps. A third copy of each voice is
// stepped (no output) over the same calls and must keep every field of the
// mixed one: the exact seek and channel mute rely on it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mix/mix_voice.h"
#include "int128.h"
#include "test_mixer_fixture.h"

using namespace xmplayer;

namespace {

using i128 = xm_int128;  // __int128 where the compiler has it
constexpr i128 ONE = i128{1} << 32;

// The rules one by one. Returns false when it read outside [0, loop end]
// (index -1 reads data[0], the documented stand-in) or looped too long.
bool model_mix_voice(Voice& v, float* out, int32_t frames) {
  if (v.sample == nullptr) return true;
  const Sample& smp = *v.sample;
  const float Q = mixer_q(), K = mixer_k(), H = mixer_h();
  const i128 S = smp.loop_start, L = smp.loop_length, E = S + L;
  const i128 s = i128{v.step_int} * ONE + v.step_frac;
  i128 P = i128{v.position} * ONE + v.position_frac;
  bool ok = true;
  auto read = [&](i128 i) -> int32_t {
    if (i == -1) return smp.data[0];
    if (i < 0 || i > E) {
      ok = false;
      return 0;
    }
    return smp.data[static_cast<size_t>(i)];
  };

  int32_t remaining = frames;
  for (int guard = 0;; ++guard) {
    if (guard > 100000) return false;
    const bool forward = v.direction == VOICE_FORWARD;
    int32_t span = remaining;
    bool boundary_reached = false;
    const i128 D = forward ? E * ONE - P : P - S * ONE;
    if (D <= 0) {
      span = 0;
      boundary_reached = true;
    } else {
      const i128 G = (D + s - 1) / s;
      if (G <= span) {
        span = static_cast<int32_t>(G);
        boundary_reached = true;
      }
    }
    const int32_t span_before_ramp = span;

    int32_t n;
    float sa, sb;
    if (v.ramp_remaining != 0 && v.gain_right == v.ramp_target_right && v.gain_left == v.ramp_target_left) {
      n = v.ramp_remaining;
      sa = v.ramp_step_right;
      sb = v.ramp_step_left;
    } else {
      v.ramp_target_right = v.gain_right;
      v.ramp_target_left = v.gain_left;
      n = 0;
      const int32_t da = v.gain_right - v.ramp_level_right / 256;
      const int32_t db = v.gain_left - v.ramp_level_left / 256;
      sa = 0.0f;
      sb = 0.0f;
      if (da != 0) {
        const float t = static_cast<float>(da) * Q;
        sa = t * mixer_geometry.ramp_length_inverse;
      }
      if (db != 0) {
        const float t = static_cast<float>(db) * Q;
        sb = t * mixer_geometry.ramp_length_inverse;
      }
      v.ramp_step_right = sa;
      v.ramp_step_left = sb;
      if (da != 0) n = mixer_geometry.ramp_length;
      if (db != 0) n = mixer_geometry.ramp_length;
    }
    if (n > 0) {
      v.ramp_remaining = n;
      if (n < span) span = n;
    }

    float la = static_cast<float>(v.ramp_level_right) * H;
    la = la * Q;
    float lb = static_cast<float>(v.ramp_level_left) * H;
    lb = lb * Q;
    for (int32_t k = 0; k < span; ++k) {
      float fa, fb;
      if (n == 0 && !(span % 2 == 1 && k == span - 1)) {
        fa = static_cast<float>(v.gain_right) * Q;
        fb = static_cast<float>(v.gain_left) * Q;
      } else {
        fa = la;  // a ramp frame, or the odd last frame (steps 0)
        fb = lb;
      }
      const i128 i = P >> 32;
      const uint32_t f = static_cast<uint32_t>(P & 0xFFFFFFFF);
      const int32_t u = read(i), w_next = read(i + 1);
      const float w = static_cast<float>(f >> 1) * K;
      const float diff = static_cast<float>(w_next - u);
      const float prod = w * diff;
      const float x = static_cast<float>(u) + prod;
      const float pa = x * fa, pb = x * fb;
      out[0] = out[0] + pb;  // side b is the first (left) value, side a the second
      out[1] = out[1] + pa;
      out += 2;
      P = forward ? P + s : P - s;
      if (n > 0) {
        la = la + sa;
        lb = lb + sb;
      }
    }
    remaining -= span;

    if (n > 0) {
      if (span > 0) {
        float ta = la * 255.0f;
        ta = ta * 256.0f;
        float tb = lb * 255.0f;
        tb = tb * 256.0f;
        v.ramp_level_right = static_cast<int32_t>(std::nearbyint(ta));
        v.ramp_level_left = static_cast<int32_t>(std::nearbyint(tb));
      }
      v.ramp_remaining = n - span;
      if (v.ramp_remaining == 0) {
        v.ramp_step_right = 0.0f;
        v.ramp_step_left = 0.0f;
        v.ramp_level_right = v.gain_right * 256;
        v.ramp_level_left = v.gain_left * 256;
        if (span < span_before_ramp) continue;
      }
    }
    if (!boundary_reached) break;

    i128 i = P >> 32;
    uint32_t f = static_cast<uint32_t>(P & 0xFFFFFFFF);
    if (smp.loop_mode == LOOP_FORWARD) {
      while (i >= E) i -= L;
    } else if (smp.loop_mode == LOOP_PINGPONG) {
      if (forward) {
        i = 2 * E - i - 1;
        f = ~f;
        v.direction = VOICE_BACKWARD;
      } else {
        i = 2 * S - i - 1;
        f = ~f;
        v.direction = VOICE_FORWARD;
      }
      for (;;) {
        if (v.direction == VOICE_BACKWARD && i < S) {
          i = 2 * S - i - 1;
          f = ~f;
          v.direction = VOICE_FORWARD;
        } else if (v.direction == VOICE_FORWARD && i >= E) {
          i = 2 * E - i - 1;
          f = ~f;
          v.direction = VOICE_BACKWARD;
        } else {
          break;
        }
      }
    } else {
      v.sample = nullptr;
      v.position = 0;
      v.position_frac = 0;
      return ok;
    }
    P = i * ONE + f;
    if (remaining == 0) break;
  }
  v.position = static_cast<int32_t>(P >> 32);
  v.position_frac = static_cast<uint32_t>(P & 0xFFFFFFFF);
  return ok;
}

std::string voice_difference(const Voice& a, const Voice& b) {
  std::ostringstream d;
#define XM_CMP(field) \
  if (std::memcmp(&a.field, &b.field, sizeof(a.field)) != 0) d << " " #field ": " << a.field << " vs " << b.field;
  XM_CMP(index)
  XM_CMP(gain_right)
  XM_CMP(gain_left)
  XM_CMP(position)
  XM_CMP(position_frac)
  XM_CMP(step_frac)
  XM_CMP(step_int)
  XM_CMP(direction)
  XM_CMP(ramp_target_right)
  XM_CMP(ramp_target_left)
  XM_CMP(ramp_level_right)
  XM_CMP(ramp_level_left)
  XM_CMP(ramp_step_right)
  XM_CMP(ramp_step_left)
  XM_CMP(ramp_remaining)
#undef XM_CMP
  if (a.sample != b.sample) d << " sample differs";
  return d.str();
}

struct Scenario {
  std::vector<int16_t> values;
  uint8_t loop_mode;
  uint32_t loop_start, loop_length;
};

TEST(MixerModel, ResamplerMatchesTheReferenceBitForBit) {
  std::mt19937 rng(20240611);
  auto uniform = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  const int32_t rates[] = {44100, 48000, 22050};

  for (int scenario = 0; scenario < 4000; ++scenario) {
    SCOPED_TRACE(testing::Message() << "scenario " << scenario);
    const int32_t rate = rates[uniform(0, 2)];
    xm_set_geometry(rate);

    // The sample and its loop.
    const uint32_t length = static_cast<uint32_t>(uniform(1, 120));
    std::vector<int16_t> values(length);
    for (auto& x : values) x = static_cast<int16_t>(uniform(-32768, 32767));
    const uint8_t modes[] = {0, LOOP_NONE, LOOP_FORWARD, LOOP_PINGPONG, LOOP_PINGPONG};
    const uint8_t mode = modes[uniform(0, 4)];
    uint32_t loop_start = 0, loop_length = length;
    if (mode == LOOP_FORWARD || mode == LOOP_PINGPONG) {
      loop_start = uniform(0, 3) == 0 ? 0 : static_cast<uint32_t>(uniform(0, length - 1));
      loop_length = static_cast<uint32_t>(uniform(1, length - loop_start));
    }
    TestSample ts(values, mode, loop_start, loop_length);
    const uint32_t loop_end = loop_start + loop_length;

    // The step: exact 1.0, fractions, larger steps, and steps far longer
    // than the loop.
    int32_t step_int = 0;
    uint32_t step_frac = 0;
    switch (uniform(0, 6)) {
      case 0: step_int = 1; break;
      case 1: step_frac = 0xC0000000u; break;
      case 2: step_frac = static_cast<uint32_t>(uniform(1, 0xFFFFFFFF)); break;
      case 3:
        step_int = static_cast<int32_t>(uniform(0, 3));
        step_frac = static_cast<uint32_t>(uniform(0, 0xFFFFFFFF));
        break;
      case 4:
        step_int = static_cast<int32_t>(uniform(1, 6 * loop_length + 1));
        step_frac = static_cast<uint32_t>(uniform(0, 0xFFFFFFFF));
        break;
      case 5: step_int = static_cast<int32_t>(uniform(1, 6 * loop_length + 1)); break;  // whole values: exact landings
      default: step_frac = static_cast<uint32_t>(uniform(1, 1 << 20)); break;
    }
    if (step_int == 0 && step_frac == 0) step_frac = 1;

    // Gains and the ramp state.
    const int32_t gain_right = static_cast<int32_t>(uniform(0, 9) == 0 ? uniform(-20, 0) : uniform(0, 127));
    const int32_t gain_left = static_cast<int32_t>(uniform(0, 127));
    Voice v = settled_voice(&ts.sample, gain_right, gain_left, step_int, step_frac);
    switch (uniform(0, 3)) {
      case 0: break;                                              // settled
      case 1: v.ramp_level_right = v.ramp_level_left = 0; break;  // just triggered
      case 2:                                                     // a running ramp, maybe towards other gains
        v.ramp_remaining = static_cast<int32_t>(uniform(1, mixer_geometry.ramp_length));
        v.ramp_level_right = static_cast<int32_t>(uniform(0, 127 * 256));
        v.ramp_level_left = static_cast<int32_t>(uniform(0, 127 * 256));
        v.ramp_step_right = static_cast<float>(uniform(-1000, 1000)) * 1e-5f;
        v.ramp_step_left = static_cast<float>(uniform(-1000, 1000)) * 1e-5f;
        if (uniform(0, 1) == 0) v.ramp_target_right = gain_right + 1;
        break;
      default:  // levels off the gain grid without a ramp
        v.ramp_level_right = gain_right * 256 + static_cast<int32_t>(uniform(0, 255));
        break;
    }

    // The position: inside, at a boundary, before the loop, or (ping-pong
    // from 0) one unit below 0 moving forward.
    const int64_t end_fp = int64_t{loop_end} << 32;
    int64_t pos = uniform(0, end_fp - 1);
    if (mode == LOOP_PINGPONG && uniform(0, 1) == 0) {
      v.direction = VOICE_BACKWARD;
      pos = uniform(int64_t{loop_start} << 32, end_fp - 1);
      if (uniform(0, 5) == 0) pos = int64_t{loop_start} << 32;  // the boundary itself
    } else if (uniform(0, 7) == 0) {
      pos = end_fp;  // on the loop end: a pass of 0 frames first
    }
    if (uniform(0, 2) == 0) pos &= ~int64_t{0xFFFFFFFF};  // on a whole value
    if (mode == LOOP_PINGPONG && loop_start == 0 && uniform(0, 5) == 0) pos = -1;
    v.position = static_cast<int32_t>(pos >> 32);
    v.position_frac = static_cast<uint32_t>(pos);

    Voice m = v;
    Voice stepped = v;  // advanced without mixing: must stand where the mixed voice stands
    std::vector<float> out_fast(2 * 1200), out_model(2 * 1200);
    for (size_t k = 0; k < out_fast.size(); ++k) out_fast[k] = out_model[k] = static_cast<float>(uniform(-5, 5));
    int32_t done = 0;
    for (int call = 0; call < 6 && done < 1100; ++call) {
      const int32_t frames = static_cast<int32_t>(uniform(0, 2) == 0 ? uniform(1, 3) : uniform(1, 200));
      if (uniform(0, 5) == 0) {  // the voice update changes the gains between spans
        v.gain_right = m.gain_right = stepped.gain_right = static_cast<int32_t>(uniform(0, 127));
      }
      mix_voice(&v, &out_fast[2 * done], frames);
      mix_voice(&stepped, nullptr, frames);
      ASSERT_EQ(voice_difference(v, stepped), "") << "stepped, call " << call << " of " << frames << " frames";
      ASSERT_TRUE(model_mix_voice(m, &out_model[2 * done], frames)) << "the model read outside the sample";
      ASSERT_EQ(voice_difference(v, m), "") << "call " << call << " of " << frames << " frames";
      done += frames;
    }
    ASSERT_EQ(std::memcmp(out_fast.data(), out_model.data(), out_fast.size() * sizeof(float)), 0);
  }
}

}  // namespace
