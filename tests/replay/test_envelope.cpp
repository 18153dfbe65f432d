// test_envelope.cpp — envelope stepping (interpolation, sustain hold and
// release, loops and their interplay with sustain, equal ticks), the Lxx
// positioning, the fadeout, and the safe handling of malformed envelopes
// (counts beyond the stored points, a loop start beyond them, decreasing
// ticks, a first point after tick 0). Channels start as the instrument
// reset leaves them.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "song/records.h"
#include "replay/channel.h"
#include "replay/envelope.h"
#include "replay/player.h"

using namespace xmplayer;

namespace {

// A player in the standard reading: all the envelope steps read of it.
XmModule standard_module = [] {
  XmModule m;
  std::memset(&m, 0, sizeof(m));
  m.reading = Reading::STANDARD;
  return m;
}();

using Points = std::initializer_list<std::pair<uint16_t, uint16_t>>;

Instrument volume_envelope(Points points, uint8_t flags = ENV_ON) {
  Instrument ins;
  std::memset(&ins, 0, sizeof(ins));
  int i = 0;
  for (const auto& p : points) ins.volume_envelope[i++] = {p.first, p.second};
  ins.volume_env_points = static_cast<uint8_t>(i);
  ins.volume_env_flags = flags;
  return ins;
}

// The envelope part of the instrument reset.
Channel reset_channel() {
  Channel ch;
  std::memset(&ch, 0, sizeof(ch));
  ch.volume_env.level = 64;
  ch.panning_env.level = 32;
  ch.fadeout_volume = 65536;
  return ch;
}

// Levels of `n` volume envelope steps, as the replayer takes them: a stopped
// envelope is no longer stepped, and its level stays.
std::vector<int32_t> run(Channel* ch, const Instrument& ins, int n) {
  std::vector<int32_t> levels;
  for (int i = 0; i < n; ++i) {
    ch->update_flags = 0;
    if (!ch->volume_env.stopped) {
      volume_envelope_step(&standard_module, ch, &ins);
      EXPECT_EQ(ch->update_flags, VOLUME) << "step " << i;  // raised on every path
    }
    levels.push_back(ch->volume_env.level);
  }
  return levels;
}

using Levels = std::vector<int32_t>;

TEST(EnvelopeStep, TwoPointFallThenStop) {
  const Instrument ins = volume_envelope({{0, 64}, {10, 0}});
  Channel ch = reset_channel();
  EXPECT_EQ(run(&ch, ins, 13), (Levels{64, 57, 51, 44, 38, 32, 25, 19, 12, 6, 0, 0, 0}));
  EXPECT_EQ(ch.volume_env.slope, -419430);
  EXPECT_EQ(ch.volume_env.stopped, 1);
  EXPECT_EQ(ch.volume_env.tick, 10);  // the last point does not advance the counter
}

TEST(EnvelopeStep, SustainHoldsUntilKeyOffThenRunsOn) {
  Instrument ins = volume_envelope({{0, 64}, {5, 32}, {10, 0}}, ENV_ON | ENV_SUSTAIN);
  ins.volume_env_sustain = 1;
  Channel ch = reset_channel();
  EXPECT_EQ(run(&ch, ins, 9), (Levels{64, 57, 51, 44, 38, 32, 32, 32, 32}));
  EXPECT_EQ(ch.volume_env.tick, 5);
  EXPECT_EQ(ch.volume_env.point, 1);
  ch.key_off = 1;
  EXPECT_EQ(run(&ch, ins, 7), (Levels{32, 25, 19, 12, 6, 0, 0}));
  EXPECT_EQ(ch.volume_env.stopped, 1);
}

TEST(EnvelopeStep, LoopCyclesWithoutOutputtingTheLoopEndValue) {
  const Levels cycle = {0, 16, 32, 48, 64, 56, 48, 40};
  Levels expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), cycle.begin(), cycle.end());
  // Loop 0..2 alone, and with a sustain on the loop end (passed over while
  // the loop is on): the same cycle, never stopping.
  for (uint8_t flags : {uint8_t(ENV_ON | ENV_LOOP), uint8_t(ENV_ON | ENV_LOOP | ENV_SUSTAIN)}) {
    Instrument ins = volume_envelope({{0, 0}, {4, 64}, {8, 32}}, flags);
    ins.volume_env_loop_start = 0;
    ins.volume_env_loop_end = 2;
    ins.volume_env_sustain = 2;
    Channel ch = reset_channel();
    EXPECT_EQ(run(&ch, ins, 24), expected) << "flags " << int(flags);
    EXPECT_EQ(ch.volume_env.stopped, 0);
  }
}

TEST(EnvelopeStep, LoopOntoASustainPointHoldsThere) {
  Instrument ins = volume_envelope({{0, 0}, {4, 64}, {8, 32}}, ENV_ON | ENV_LOOP | ENV_SUSTAIN);
  ins.volume_env_loop_start = 1;
  ins.volume_env_loop_end = 2;
  ins.volume_env_sustain = 1;
  Channel ch = reset_channel();
  EXPECT_EQ(run(&ch, ins, 8), (Levels{0, 16, 32, 48, 64, 64, 64, 64}));
}

TEST(EnvelopeStep, EqualTicksHoldTheFirstValueForGood) {
  const Instrument ins = volume_envelope({{0, 64}, {4, 32}, {4, 0}, {8, 64}});
  Channel ch = reset_channel();
  const Levels levels = run(&ch, ins, 200);
  EXPECT_EQ(Levels(levels.begin(), levels.begin() + 6), (Levels{64, 56, 48, 40, 32, 32}));
  EXPECT_EQ(levels.back(), 32);
  EXPECT_EQ(ch.volume_env.stopped, 0);
  EXPECT_EQ(ch.volume_env.slope, 0);
}

TEST(EnvelopeStep, PanningEnvelopeUsesItsOwnFieldsAndFlag) {
  Instrument ins;
  std::memset(&ins, 0, sizeof(ins));
  ins.panning_envelope[0] = {0, 0};
  ins.panning_envelope[1] = {2, 64};
  ins.panning_env_points = 2;
  ins.panning_env_flags = ENV_ON;
  Channel ch = reset_channel();
  Levels levels;
  for (int i = 0; i < 3; ++i) {
    ch.update_flags = 0;
    panning_envelope_step(&standard_module, &ch, &ins);
    EXPECT_EQ(ch.update_flags, PAN);
    levels.push_back(ch.panning_env.level);
  }
  EXPECT_EQ(levels, (Levels{0, 32, 64}));
  EXPECT_EQ(ch.panning_env.stopped, 1);
  EXPECT_EQ(ch.volume_env.level, 64);  // the volume envelope's fields untouched
  EXPECT_EQ(ch.volume_env.tick, 0);
}

TEST(EnvelopePosition, LxxPlacesTheEnvelope) {
  const Instrument ins = volume_envelope({{0, 64}, {10, 0}, {20, 64}});
  const struct {
    int32_t target;
    Levels levels;  // the L tick, then the steps after it
    bool stopped_at_once;
  } cases[] = {
      {5, {32, 25, 19, 12, 6, 0, 0, 6, 12}, false},  // point 1's 0 shows twice
      {10, {0}, false},
      {20, {63, 64}, false},
      {25, {64, 64}, true},
      {0, {64, 57}, false},
  };
  for (const auto& c : cases) {
    Channel ch = reset_channel();
    run(&ch, ins, 3);  // somewhere into the first segment
    ch.update_flags = 0;
    envelope_set_position(ch.volume_env, volume_envelope_of(ins), c.target);
    Levels levels = {ch.volume_env.level};
    EXPECT_EQ(ch.volume_env.stopped, c.stopped_at_once ? 1 : 0) << "L" << c.target;
    const Levels after = run(&ch, ins, static_cast<int>(c.levels.size()) - 1);
    levels.insert(levels.end(), after.begin(), after.end());
    EXPECT_EQ(levels, c.levels) << "L" << c.target;
  }
  // L20 stops on the step after it.
  Channel ch = reset_channel();
  envelope_set_position(ch.volume_env, volume_envelope_of(ins), 20);
  run(&ch, ins, 1);
  EXPECT_EQ(ch.volume_env.stopped, 1);
}

TEST(EnvelopePosition, IgnoredWithoutAVolumeEnvelopeAndRestartsAStoppedOne) {
  Instrument off = volume_envelope({{0, 64}, {10, 0}}, 0);
  Channel ch = reset_channel();
  ch.volume_env.level = 17;
  envelope_set_position(ch.volume_env, volume_envelope_of(off), 5);
  EXPECT_EQ(ch.volume_env.level, 17);
  EXPECT_EQ(ch.volume_env.tick, 0);

  const Instrument on = volume_envelope({{0, 64}, {10, 0}});
  run(&ch, on, 12);
  ASSERT_EQ(ch.volume_env.stopped, 1);
  envelope_set_position(ch.volume_env, volume_envelope_of(on), 5);
  EXPECT_EQ(ch.volume_env.stopped, 0);
  EXPECT_EQ(ch.volume_env.level, 32);
}

TEST(Fadeout, FallsWhileReleasedAndStopsAtZero) {
  Instrument ins;
  std::memset(&ins, 0, sizeof(ins));
  ins.fadeout = 20000;
  Channel ch = reset_channel();
  fadeout_step(&ch, &ins);
  EXPECT_EQ(ch.fadeout_volume, 65536);  // not released: nothing, no flag
  EXPECT_EQ(ch.update_flags, 0);
  ch.key_off = 1;
  const int32_t expected[] = {45536, 25536, 5536, 0, 0};
  for (int32_t f : expected) {
    ch.update_flags = 0;
    fadeout_step(&ch, &ins);
    EXPECT_EQ(ch.fadeout_volume, f);
    EXPECT_EQ(ch.update_flags, VOLUME);
  }
  ins.fadeout = 0;  // a fadeout of 0 keeps full level but still raises VOLUME
  ch.fadeout_volume = 65536;
  ch.update_flags = 0;
  fadeout_step(&ch, &ins);
  EXPECT_EQ(ch.fadeout_volume, 65536);
  EXPECT_EQ(ch.update_flags, VOLUME);
}

// ---- malformed envelopes: bounded, and what they play ----

TEST(EnvelopeSafety, CountBeyondTheStoredPointsStopsAtTheLastStoredOne) {
  // 255 points claimed; the array holds 20 (all but the first two zero).
  Instrument ins = volume_envelope({{0, 64}, {2, 0}});
  ins.volume_env_points = 255;
  Channel ch = reset_channel();
  const Levels levels = run(&ch, ins, 40);
  EXPECT_EQ(Levels(levels.begin(), levels.begin() + 3), (Levels{64, 32, 0}));
  EXPECT_EQ(levels.back(), 0);
  // Lxx beyond every tick lands on the last stored point, index 19.
  envelope_set_position(ch.volume_env, volume_envelope_of(ins), 255);
  EXPECT_EQ(ch.volume_env.point, ENVELOPE_POINTS - 1);
  EXPECT_EQ(ch.volume_env.stopped, 1);
}

TEST(EnvelopeSafety, LoopStartBeyondThePointsIsIgnored) {
  Instrument ins = volume_envelope({{0, 64}, {2, 0}}, ENV_ON | ENV_LOOP);
  ins.volume_env_loop_start = 200;
  ins.volume_env_loop_end = 1;
  Channel ch = reset_channel();
  EXPECT_EQ(run(&ch, ins, 4), (Levels{64, 32, 0, 0}));
  EXPECT_EQ(ch.volume_env.stopped, 1);
}

TEST(EnvelopeSafety, DecreasingTicksHoldInsteadOfRunningAway) {
  const Instrument ins = volume_envelope({{0, 0}, {4, 64}, {2, 0}, {8, 32}});
  Channel ch = reset_channel();
  const Levels levels = run(&ch, ins, 5000);
  EXPECT_EQ(Levels(levels.begin(), levels.begin() + 6), (Levels{0, 16, 32, 48, 64, 64}));
  for (int32_t level : levels) ASSERT_TRUE(level >= 0 && level <= 64) << level;
  EXPECT_EQ(levels.back(), 64);
  EXPECT_EQ(ch.volume_env.slope, 0);
}

TEST(EnvelopeSafety, FirstPointAfterTickZeroShowsItsValueUntilReached) {
  const Instrument ins = volume_envelope({{3, 40}, {5, 0}});
  Channel ch = reset_channel();
  ch.volume_env.value = 12 << 16;  // left by the previous note
  EXPECT_EQ(run(&ch, ins, 7), (Levels{40, 40, 40, 40, 20, 0, 0}));
}

TEST(EnvelopeSafety, EnvelopeWithoutPointsIsHarmless) {
  const Instrument ins = volume_envelope({});  // switched on, no points
  Channel ch = reset_channel();
  EXPECT_EQ(run(&ch, ins, 3), (Levels{0, 0, 0}));
  ch.volume_env.level = 9;
  envelope_set_position(ch.volume_env, volume_envelope_of(ins), 4);
  EXPECT_EQ(ch.volume_env.level, 9);
}

}  // namespace
