// test_ft2_envelope.cpp — where the FT2 reading's envelopes part from the
// standard ones: a released note leaves a loop whose end is the sustain
// point, the panning envelope's sustain holds for good once reached before
// the key off, and Lxx places the panning envelope when (and only when)
// the volume envelope has its sustain flag.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "replay/clock.h"
#include "replay/envelope.h"
#include "replay_harness.h"

namespace {

using Levels = std::vector<int32_t>;
using Points = std::initializer_list<std::pair<uint16_t, uint16_t>>;

#if XM_FT2_READING
#define SKIP_WITHOUT_FT2()
#else
#define SKIP_WITHOUT_FT2() GTEST_SKIP() << "this build leaves the FT2 reading out (XM_FT2_READING off)"
#endif

struct Envelope {
  EnvelopePoint points[ENVELOPE_POINTS] = {};
  EnvelopeView view = {};
  Envelope(Points list, uint8_t flags, uint8_t sustain, uint8_t loop_start = 0, uint8_t loop_end = 0) {
    int i = 0;
    for (const auto& p : list) points[i++] = {p.first, p.second};
    view = {points, static_cast<uint8_t>(i), sustain, loop_start, loop_end, flags};
  }
};

// Levels of `n` steps with the key `released` from step `release_at` on;
// a stopped envelope is not stepped (as the replayer does).
Levels steps(const Envelope& e, const Ft2EnvelopeRules& rules, int n, int release_at) {
  EnvelopeState state = {};
  state.level = 64;
  Levels levels;
  for (int i = 0; i < n; ++i) {
    if (!state.stopped) envelope_step(state, e.view, i >= release_at, rules);
    levels.push_back(state.level);
  }
  return levels;
}

TEST(Ft2Envelope, AReleasedNoteLeavesALoopEndingOnTheSustainPoint) {
  // Loop 1..2 with the sustain on its end: 64 56 48 40 over and over until
  // the key off (step 10); FT2 then runs on past the loop end to the last
  // point, the standard reading loops on.
  const Envelope e({{0, 0}, {4, 64}, {8, 32}, {12, 0}}, ENV_ON | ENV_SUSTAIN | ENV_LOOP, 2, 1, 2);
  const Levels held = {0, 16, 32, 48, 64, 56, 48, 40, 64, 56};
  Levels ft2 = held, standard = held;
  for (int32_t v : {48, 40, 32, 24, 16, 8, 0, 0}) ft2.push_back(v);
  for (int32_t v : {48, 40, 64, 56, 48, 40, 64, 56}) standard.push_back(v);
  Ft2EnvelopeRules rules;
  rules.release_leaves_loop = true;
  EXPECT_EQ(steps(e, rules, 18, 10), ft2);
  EXPECT_EQ(steps(e, {}, 18, 10), standard);
}

TEST(Ft2Envelope, PanningSustainReachedBeforeTheKeyOffHoldsForGood) {
  const Envelope e({{0, 32}, {4, 0}, {8, 32}}, ENV_ON | ENV_SUSTAIN, 1);
  Ft2EnvelopeRules panning;
  panning.release_leaves_loop = true;
  panning.sustain_holds_for_good = true;
  // Sustain reached at step 4, key off at step 6.
  EXPECT_EQ(steps(e, panning, 10, 6), (Levels{32, 24, 16, 8, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(steps(e, {}, 10, 6), (Levels{32, 24, 16, 8, 0, 0, 0, 8, 16, 24}));
  // The key off on the very step the sustain point is reached releases it.
  EXPECT_EQ(steps(e, panning, 10, 4), (Levels{32, 24, 16, 8, 0, 8, 16, 24, 32, 32}));
}

// An instrument with a flat panning envelope that jumps to 64 at tick 11,
// and a volume envelope whose flags are `volume_flags` (writer bits: 1 on,
// 2 sustain).
xmw::Instrument panning_instrument(uint8_t volume_flags) {
  xmw::Instrument ins = xmw::simple_instrument(test_sample(20000));
  ins.volume_env.points = {{0, 64}, {10, 64}, {40, 64}};
  ins.volume_env.sustain = 1;
  ins.volume_env.flags = volume_flags;
  ins.panning_env.points = {{0, 32}, {10, 32}, {11, 64}, {40, 64}};
  ins.panning_env.flags = 1;
  return ins;
}

TEST(Ft2Envelope, LxxPlacesThePanningEnvelopeOnlyWithTheVolumeEnvelopesSustainFlag) {
  SKIP_WITHOUT_FT2();
  const struct {
    uint8_t volume_flags;
    int32_t ft2_level;  // the panning envelope after the L0B row's tick 0
  } cases[] = {{1 | 2, 64}, {2, 64}, {1, 32}, {0, 32}};
  for (const auto& c : cases) {
    const xmw::Module m = test_module(1, {"C-4 01 .. L0B"}, 4, {panning_instrument(c.volume_flags)});
    for (Reading reading : {Reading::FT2, Reading::STANDARD}) {
      ReplayHarness h(m);
      ASSERT_TRUE(h.ok());
      h.module()->reading = reading;
      run_tick(h.module());
      const int32_t expected = reading == Reading::FT2 ? c.ft2_level : 32;
      EXPECT_EQ(h.channel(0).panning_env.level, expected)
          << "volume envelope flags " << int(c.volume_flags) << (reading == Reading::FT2 ? ", FT2" : ", standard");
      EXPECT_EQ(h.voice(0).target_panning, expected == 64 ? 255 : 128);
    }
  }
}

}  // namespace
