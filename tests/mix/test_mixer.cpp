// test_mixer.cpp — the resampler's telling cases (the end of an unlooped
// sample, forward wrap, ping-pong reflection and the read before index 0,
// the silent sample), its volume ramps (the worked example, a restart from
// the levels reached, the odd frame, a pass of no frames), block mixing in
// voice order, and the PCM conversion. Voices and samples are built
// directly (test_mixer_fixture.h); expected floats are formed with the same
// single-precision operations, one rounding each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "mix/mix_voice.h"
#include "test_mixer_fixture.h"

using namespace xmplayer;

namespace {

class Mixer : public ::testing::Test {
 protected:
  void SetUp() override {
    xm_set_geometry(44100);
    reset_voices();
  }
  void TearDown() override { reset_voices(); }  // no voice left pointing at a test sample
};

constexpr uint32_t HALF = 0x80000000u;

// x = u + w (v - u) as the resampler forms it.
float interpolated(int32_t u, int32_t v, uint32_t frac) {
  const float w = static_cast<float>(static_cast<int32_t>(frac >> 1)) * mixer_k();
  return static_cast<float>(u) + w * static_cast<float>(v - u);
}

float gain_factor(int32_t gain) { return static_cast<float>(gain) * mixer_q(); }
float level_factor(int32_t level) { return static_cast<float>(level) * mixer_h() * mixer_q(); }

TEST_F(Mixer, SilentSampleReadsNothingAndEndsTheVoice) {
  // data is null: any read would crash.
  Voice v = triggered_voice(&silent_sample, 63, 63, 0, 814485521u);
  std::vector<float> out(2 * 884, 0.0f);
  mix_voice(&v, out.data(), 884);
  EXPECT_EQ(v.sample, nullptr);
  EXPECT_EQ(v.position, 0);
  for (float x : out) ASSERT_EQ(x, 0.0f);
}

TEST_F(Mixer, UnloopedSampleAtStepOneEndsAfterItsLastValue) {
  TestSample s(index_values(100), LOOP_NONE);
  Voice v = settled_voice(&s.sample, 127, 50, 1, 0);
  std::vector<float> out(2 * 884, 0.0f);
  mix_voice(&v, out.data(), 884);
  for (int k = 0; k < 100; ++k) {  // weight 0: data[k] alone
    // Side a (127) is the second value of a frame, side b (50) the first.
    ASSERT_EQ(out[2 * k], static_cast<float>(k * 100) * gain_factor(50)) << "frame " << k;
    ASSERT_EQ(out[2 * k + 1], static_cast<float>(k * 100) * gain_factor(127)) << "frame " << k;
  }
  for (int k = 100; k < 884; ++k) {
    ASSERT_EQ(out[2 * k], 0.0f) << "frame " << k;
    ASSERT_EQ(out[2 * k + 1], 0.0f) << "frame " << k;
  }
  EXPECT_EQ(v.sample, nullptr);
  EXPECT_EQ(v.position, 0);
  EXPECT_EQ(v.position_frac, 0u);
}

TEST_F(Mixer, ForwardLoopWrapsToTheLoopStartAndChunkingDoesNotMatter) {
  TestSample s(index_values(40), LOOP_FORWARD, 10, 20);  // loop 10..29
  Voice one_by_one = settled_voice(&s.sample, 127, 127, 1, 0, 25);
  Voice whole = one_by_one;
  std::vector<float> a(2 * 30, 0.0f), b(2 * 30, 0.0f);
  std::vector<int32_t> positions;
  for (int k = 0; k < 30; ++k) {
    positions.push_back(one_by_one.position);
    mix_voice(&one_by_one, &a[2 * k], 1);
  }
  const std::vector<int32_t> expected = {25, 26, 27, 28, 29, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                         20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 10, 11, 12, 13, 14};
  EXPECT_EQ(positions, expected);
  for (int k = 0; k < 30; ++k) EXPECT_EQ(a[2 * k], static_cast<float>(expected[k] * 100) * gain_factor(127));
  // Settled and at step 1.0: the same frames in one call.
  mix_voice(&whole, b.data(), 30);
  EXPECT_EQ(a, b);
  EXPECT_EQ(whole.position, 15);
  EXPECT_EQ(one_by_one.position, 15);
}

TEST_F(Mixer, PingPongReflectsAtTheLoopEndOneUnitBelowIt) {
  TestSample s(index_values(40), LOOP_PINGPONG, 10, 20);                 // loop 10..29, end 30
  Voice v = settled_voice(&s.sample, 255, 0, 0, 0xC0000000u, 28, HALF);  // step 0.75 from 28.5
  std::vector<float> out(2 * 3, 0.0f);
  mix_voice(&v, out.data(), 2);  // frames at 28.5 and 29.25; 30.0 reached
  EXPECT_EQ(v.position, 29);
  EXPECT_EQ(v.position_frac, 0xFFFFFFFFu);
  EXPECT_EQ(v.direction, VOICE_BACKWARD);
  mix_voice(&v, &out[4], 1);  // frame at 29.99999999977, moving back by 0.75
  EXPECT_EQ(v.position, 29);
  EXPECT_EQ(v.position_frac, 0x3FFFFFFFu);
  EXPECT_EQ(v.direction, VOICE_BACKWARD);
  const float f = gain_factor(255);
  EXPECT_EQ(out[1], interpolated(2800, 2900, HALF) * f);  // side a: the second value
  EXPECT_EQ(out[3], interpolated(2900, 3000, 0x40000000u) * f);
  EXPECT_EQ(out[5], interpolated(2900, 3000, 0xFFFFFFFFu) * f);
  EXPECT_EQ(out[0], 0.0f);
}

TEST_F(Mixer, PingPongFromZeroNeverReadsBeforeTheSample) {
  // A backward pass ending exactly on loop start 0 reflects to -2^-32: that
  // frame plays data[0] (stand-in for the missing value before it). The
  // sample owns exactly its values, so the address sanitizer sees a stray read.
  TestSample s({1000, 2000, 3000, 4000}, LOOP_PINGPONG, 0, 4);
  Voice v = settled_voice(&s.sample, 255, 255, 1, 0, 2);
  v.direction = VOICE_BACKWARD;
  std::vector<float> out(2 * 4, 0.0f);
  mix_voice(&v, out.data(), 4);
  const float f = gain_factor(255);
  EXPECT_EQ(out[0], 3000.0f * f);  // 2.0
  EXPECT_EQ(out[2], 2000.0f * f);  // 1.0, then 0.0 reached: reflected to -1 + 0xFFFFFFFF
  EXPECT_EQ(out[4], 1000.0f * f);  // the frame before index 0
  EXPECT_EQ(out[6], interpolated(1000, 2000, 0xFFFFFFFFu) * f);
  EXPECT_EQ(v.position, 1);
  EXPECT_EQ(v.position_frac, 0xFFFFFFFFu);
  EXPECT_EQ(v.direction, VOICE_FORWARD);

  // The same frame as the odd last one of a pass and inside a ramp.
  for (bool ramp : {false, true}) {
    SCOPED_TRACE(ramp ? "ramp" : "odd frame");
    Voice w = settled_voice(&s.sample, 255, 255, 1, 0, -1, 0xFFFFFFFFu);
    if (ramp) w.ramp_level_right = w.ramp_level_left = 0;
    float frame[2] = {0.0f, 0.0f};
    mix_voice(&w, frame, 1);
    EXPECT_EQ(frame[0], 1000.0f * (ramp ? 0.0f : level_factor(255 * 256)));
    EXPECT_EQ(w.position, 0);
    EXPECT_EQ(w.position_frac, 0xFFFFFFFFu);
  }
}

// A forward loop over constant values: x is the value exactly.
std::vector<int16_t> constant_values(uint32_t length, int16_t value) { return std::vector<int16_t>(length, value); }

TEST_F(Mixer, WorkedRampFadesANewNoteInOver128Frames) {
  TestSample s(constant_values(400, 1000), LOOP_FORWARD, 0, 400);
  Voice v = triggered_voice(&s.sample, 63, 63, 1, 0);
  std::vector<float> out(2 * 200, 0.0f);
  mix_voice(&v, out.data(), 200);

  const float sigma = 63.0f * mixer_q() * (1.0f / 128.0f);
  EXPECT_NEAR(sigma, 0.00193015f, 1e-8f);
  float level = 0.0f;
  for (int k = 0; k < 128; ++k) {  // each frame uses the level, then steps it
    ASSERT_EQ(out[2 * k], 1000.0f * level) << "frame " << k;
    ASSERT_EQ(out[2 * k + 1], 1000.0f * level) << "frame " << k;
    level = level + sigma;
  }
  for (int k = 128; k < 200; ++k) ASSERT_EQ(out[2 * k], 1000.0f * gain_factor(63)) << "frame " << k;
  EXPECT_EQ(v.ramp_remaining, 0);
  EXPECT_EQ(v.ramp_level_right, 63 * 256);
  EXPECT_EQ(v.ramp_level_left, 63 * 256);
  EXPECT_EQ(v.ramp_step_right, 0.0f);
  EXPECT_EQ(v.ramp_target_right, 63);
}

TEST_F(Mixer, RampLevelsAreKeptAsRoundedIntegersBetweenCalls) {
  TestSample s(constant_values(400, 1000), LOOP_FORWARD, 0, 400);
  Voice v = triggered_voice(&s.sample, 63, 20, 1, 0);
  std::vector<float> out(2 * 60, 0.0f);
  mix_voice(&v, out.data(), 50);
  const float sigma_a = 63.0f * mixer_q() * (1.0f / 128.0f);
  const float sigma_b = 20.0f * mixer_q() * (1.0f / 128.0f);
  float la = 0.0f, lb = 0.0f;
  for (int k = 0; k < 50; ++k) la = la + sigma_a, lb = lb + sigma_b;
  EXPECT_EQ(v.ramp_level_right, static_cast<int32_t>(std::nearbyint(la * 255.0f * 256.0f)));
  EXPECT_EQ(v.ramp_level_left, static_cast<int32_t>(std::nearbyint(lb * 255.0f * 256.0f)));
  EXPECT_EQ(v.ramp_remaining, 78);
  const int32_t level_right = v.ramp_level_right;
  // The ramp goes on from the stored integer level, with the same step.
  mix_voice(&v, &out[100], 10);
  EXPECT_EQ(out[101], 1000.0f * level_factor(level_right));  // side a: the second value
  EXPECT_EQ(v.ramp_remaining, 68);
  EXPECT_EQ(v.ramp_step_right, sigma_a);
}

TEST_F(Mixer, GainChangeDuringARampRestartsBothSidesFromTheLevelsReached) {
  TestSample s(constant_values(400, 1000), LOOP_FORWARD, 0, 400);
  Voice v = triggered_voice(&s.sample, 63, 63, 1, 0);
  std::vector<float> out(2 * 60, 0.0f);
  mix_voice(&v, out.data(), 50);
  const int32_t reached_a = v.ramp_level_right, reached_b = v.ramp_level_left;
  ASSERT_GT(reached_a, 0);
  ASSERT_LT(reached_a, 63 * 256);

  v.gain_right = 100;  // the voice update changes one gain mid-ramp
  mix_voice(&v, &out[100], 10);
  const float inv = 1.0f / 128.0f;
  EXPECT_EQ(v.ramp_target_right, 100);
  EXPECT_EQ(v.ramp_target_left, 63);
  EXPECT_EQ(v.ramp_remaining, 128 - 10);  // a fresh full-length ramp
  EXPECT_EQ(v.ramp_step_right, static_cast<float>(100 - reached_a / 256) * mixer_q() * inv);
  EXPECT_EQ(v.ramp_step_left, static_cast<float>(63 - reached_b / 256) * mixer_q() * inv);
  EXPECT_NE(v.ramp_step_right, static_cast<float>(100 - 63) * mixer_q() * inv);  // not from the old target
  EXPECT_EQ(out[100], 1000.0f * level_factor(reached_a));                        // continues from where it was
}

TEST_F(Mixer, OddLastFrameOfASettledPassUsesTheLevels) {
  // Levels whose integer part in gain steps equals the gains: no ramp, but
  // not gains x 256 either, so the odd frame shows which factor it takes.
  TestSample s(constant_values(400, 1000), LOOP_FORWARD, 0, 400);
  for (int frames : {3, 4}) {
    SCOPED_TRACE(frames);
    Voice v = settled_voice(&s.sample, 63, 40, 1, 0);
    v.ramp_level_right = 63 * 256 + 100;
    v.ramp_level_left = 40 * 256 + 255;
    std::vector<float> out(2 * frames, 0.0f);
    mix_voice(&v, out.data(), frames);
    for (int k = 0; k < frames; ++k) {
      const bool odd_last = (frames % 2 == 1) && k == frames - 1;
      EXPECT_EQ(out[2 * k + 1], 1000.0f * (odd_last ? level_factor(63 * 256 + 100) : gain_factor(63))) << k;
      EXPECT_EQ(out[2 * k], 1000.0f * (odd_last ? level_factor(40 * 256 + 255) : gain_factor(40))) << k;
    }
    EXPECT_EQ(v.ramp_remaining, 0);
    EXPECT_EQ(v.ramp_level_right, 63 * 256 + 100);
  }
}

TEST_F(Mixer, PassOfNoFramesDuringARampMixesNothingAndHandlesTheBoundary) {
  TestSample s(index_values(40), LOOP_FORWARD, 10, 20);
  Voice v = settled_voice(&s.sample, 63, 63, 1, 0, 30);  // exactly on the loop end
  v.ramp_level_right = v.ramp_level_left = 5000;
  v.ramp_step_right = v.ramp_step_left = 0.001f;
  v.ramp_remaining = 60;
  float frame[2] = {0.0f, 0.0f};
  mix_voice(&v, frame, 1);
  // First pass: 0 frames, levels and ramp untouched, wrap to 10; second
  // pass: one ramp frame at position 10 from level 5000.
  EXPECT_EQ(frame[0], 1000.0f * level_factor(5000));
  EXPECT_EQ(v.position, 11);
  EXPECT_EQ(v.ramp_remaining, 59);
  EXPECT_EQ(v.ramp_level_right, static_cast<int32_t>(std::nearbyint((level_factor(5000) + 0.001f) * 255.0f * 256.0f)));
}

TEST_F(Mixer, VoiceWithoutSampleAddsNothing) {
  Voice v = settled_voice(nullptr, 63, 63, 1, 0);
  std::vector<float> out(8, 1.5f);
  mix_voice(&v, out.data(), 4);
  for (float x : out) EXPECT_EQ(x, 1.5f);
}

TEST_F(Mixer, BlockWithNoBusyVoiceLeavesTheStretch) {
  std::vector<float> out(2 * 884, 0.0f);
  mix_voices(out.data(), 884);
  for (float x : out) ASSERT_EQ(x, 0.0f);
  mix_voices(out.data(), 0);
  mix_voices(out.data(), -5);
}

TEST_F(Mixer, BlockSumsVoicesZeroToSixtyThreeInIndexOrder) {
  // Three constant voices whose float sum depends on the order of addition.
  TestSample s0(constant_values(64, 32000), LOOP_FORWARD, 0, 64);
  TestSample s1(constant_values(64, -31999), LOOP_FORWARD, 0, 64);
  TestSample s2(constant_values(64, 7), LOOP_FORWARD, 0, 64);
  TestSample loud(constant_values(64, 30000), LOOP_FORWARD, 0, 64);
  xm_voices[0] = settled_voice(&s0.sample, 127, 127, 1, 0);
  xm_voices[33] = settled_voice(&s1.sample, 127, 127, 1, 0);
  xm_voices[63] = settled_voice(&s2.sample, 127, 127, 1, 0);
  xm_voices[64] = settled_voice(&loud.sample, 127, 127, 1, 0);  // never mixed
  std::vector<float> out(2 * 16, 0.0f);
  mix_voices(out.data(), 16);
  const float l = gain_factor(127);
  const float c0 = 32000.0f * l, c1 = -31999.0f * l, c2 = 7.0f * l;
  const float in_order = ((0.0f + c0) + c1) + c2;
  ASSERT_NE(in_order, ((0.0f + c2) + c1) + c0);  // the fixture can tell the orders apart
  for (float x : out) ASSERT_EQ(x, in_order);
  EXPECT_EQ(xm_voices[64].position, 0);

  // Modules of more than 32 channels mix voices 0..127, still in index
  // order: voice 64 after 63, and nothing past the player's table (a
  // table one voice longer here, so that a 129th voice is there to leave).
  static Voice wider[MAX_VOICES + 1];
  std::copy(xm_voices, xm_voices + MAX_VOICES, wider);
  wider[MAX_VOICES] = settled_voice(&loud.sample, 127, 127, 1, 0);
  std::fill(out.begin(), out.end(), 0.0f);
  mix_voices(wider, nullptr, out.data(), 16, mixer_geometry, mixed_voices(64));
  const float wide = (((0.0f + c0) + c1) + c2) + 30000.0f * l;
  for (float x : out) ASSERT_EQ(x, wide);
  EXPECT_EQ(wider[64].position, 16);
  EXPECT_EQ(wider[MAX_VOICES].position, 0);
}

TEST(MixerPcm, RoundsHalfToEvenAndSaturates) {
  struct Case {
    float in;
    int16_t out;
  };
  const Case cases[] = {
      {32767.5f, 32767},   {32766.5f, 32766},   {40000.0f, 32767},   {-40000.0f, -32768},  {-0.5f, 0},
      {1.5f, 2},           {2.5f, 2},           {-1.5f, -2},         {-2.5f, -2},          {0.49999997f, 0},
      {-32768.5f, -32768}, {-32767.5f, -32768}, {-32769.0f, -32768}, {1e30f, 32767},       {-1e30f, -32768},
      {0.0f, 0},           {-0.0f, 0},          {1234.4999f, 1234},  {-1234.5001f, -1235}, {32767.0f, 32767},
  };
  std::vector<float> in;
  for (const Case& c : cases) in.push_back(c.in);
  std::vector<int16_t> out(in.size(), 12345);
  mix_to_pcm16(out.data(), in.data(), static_cast<int32_t>(in.size() / 2));
  for (size_t k = 0; k < in.size(); ++k) EXPECT_EQ(out[k], cases[k].out) << "input " << cases[k].in;
}

TEST(MixerPcm, WritesTwoValuesPerFrameAndNothingOnNoFramesOrNull) {
  std::vector<float> in(2 * 884 + 2, 3.0f);
  std::vector<int16_t> out(2 * 884 + 2, -7);
  mix_to_pcm16(out.data(), in.data(), 884);
  for (int k = 0; k < 2 * 884; ++k) ASSERT_EQ(out[k], 3) << k;
  EXPECT_EQ(out[2 * 884], -7);
  EXPECT_EQ(out[2 * 884 + 1], -7);

  std::vector<int16_t> untouched(4, -7);
  mix_to_pcm16(untouched.data(), in.data(), 0);
  mix_to_pcm16(untouched.data(), in.data(), -1);
  mix_to_pcm16(untouched.data(), nullptr, 2);
  mix_to_pcm16(nullptr, in.data(), 2);
  for (int16_t x : untouched) EXPECT_EQ(x, -7);
}

}  // namespace
