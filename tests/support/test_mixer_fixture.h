// test_mixer_fixture.h — samples and voices built directly for the mixer tests:
// a sample that owns exactly length + 8 values (so that the address
// sanitizer sees any read outside them), and voices that are settled or at
// the start of a note. Test-only; the player never includes it.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "song/sample.h"
#include "mix/mix_voice.h"

using namespace xmplayer;

// The voice table and geometry the mixer tests mix with (the player's are a
// module's own), and the mixer's calls on them.
inline Voice xm_voices[MAX_VOICES];
inline Geometry mixer_geometry = geometry_for(44100);
inline void xm_set_geometry(int32_t rate) { mixer_geometry = geometry_for(rate); }
inline void reset_voices() { reset_voices(xm_voices); }
inline void mix_voice(Voice* voice, float* out, int32_t frames) { mix_voice(voice, out, frames, mixer_geometry); }
inline void mix_voices(float* out, int32_t frames, int32_t count = MIXED_VOICES_NARROW) {
  mix_voices(xm_voices, nullptr, out, frames, mixer_geometry, count);
}

// The mixer's constants, by their bits.
inline float mixer_q() { return std::bit_cast<float>(uint32_t{0x3B808080}); }
inline float mixer_k() { return std::bit_cast<float>(uint32_t{0x2FFFF910}); }
inline float mixer_h() { return std::bit_cast<float>(uint32_t{0x3B800000}); }

struct TestSample {
  std::vector<int16_t> values;  // length + 8, the 8 spare values 0
  Sample sample;

  // `loop_mode` LOOP_NONE (loop = whole sample), LOOP_FORWARD or
  // LOOP_PINGPONG with the given loop.
  TestSample(std::vector<int16_t> data, uint8_t loop_mode, uint32_t loop_start = 0, uint32_t loop_length = 0)
      : values(std::move(data)) {
    const uint32_t length = static_cast<uint32_t>(values.size());
    values.resize(length + 8, 0);
    std::memset(&sample, 0, sizeof(sample));
    sample.data = values.data();
    sample.length = length;
    sample.bits = 16;
    sample.loop_mode = loop_mode;
    if (loop_mode == LOOP_FORWARD || loop_mode == LOOP_PINGPONG) {
      sample.loop_start = loop_start;
      sample.loop_length = loop_length;
    } else {
      sample.loop_start = 0;
      sample.loop_length = length;
    }
  }
  TestSample(const TestSample&) = delete;
  TestSample& operator=(const TestSample&) = delete;
};

// Values 0, 100, 200, ... (index x 100): every position is readable from
// the output of a gain-255-like factor.
inline std::vector<int16_t> index_values(uint32_t length) {
  std::vector<int16_t> v(length);
  for (uint32_t i = 0; i < length; ++i) v[i] = static_cast<int16_t>(i * 100);
  return v;
}

// A voice playing `s` at step `step_int`.`step_frac`, settled at the gains
// (no ramp pending: levels = gains x 256, targets = gains).
inline Voice settled_voice(Sample* s, int32_t gain_right, int32_t gain_left, int32_t step_int, uint32_t step_frac,
                           int32_t position = 0, uint32_t position_frac = 0) {
  Voice v;
  std::memset(&v, 0, sizeof(v));
  v.sample = s;
  v.gain_right = gain_right;
  v.gain_left = gain_left;
  v.ramp_target_right = gain_right;
  v.ramp_target_left = gain_left;
  v.ramp_level_right = gain_right * 256;
  v.ramp_level_left = gain_left * 256;
  v.step_int = step_int;
  v.step_frac = step_frac;
  v.position = position;
  v.position_frac = position_frac;
  v.direction = VOICE_FORWARD;
  return v;
}

// The same voice just triggered: levels 0, no ramp yet.
inline Voice triggered_voice(Sample* s, int32_t gain_right, int32_t gain_left, int32_t step_int, uint32_t step_frac) {
  Voice v = settled_voice(s, gain_right, gain_left, step_int, step_frac);
  v.ramp_level_right = 0;
  v.ramp_level_left = 0;
  return v;
}
