// test_tick_effects.cpp — the per-tick effects (every tick of a row but
// tick 0): arpeggio phases, portamento bounds, tone portamento, slides and
// their memories, retriggers, note cut, note delay, tremor, the volume
// column's continuous commands and double modulation in one cell. Small
// modules from the XM writer, driven through the tick handler; linear
// periods unless a test says Amiga (C-4 = 4608, E-4 = 4352).
#include <gtest/gtest.h>

#include <vector>

#include "song/records.h"
#include "replay_harness.h"

using namespace xmplayer;

namespace {

constexpr int32_t C4 = 4608, E4 = 4352;

// Instrument 1: volume 40, panning 100.
std::vector<xmw::Instrument> quiet_instrument() { return {xmw::simple_instrument(test_sample(2000, 40, 100))}; }

// period_delta after each of the next `n` ticks.
std::vector<int32_t> period_deltas(ReplayHarness& h, int channel, int n) {
  std::vector<int32_t> out;
  for (int i = 0; i < n; ++i) {
    h.tick();
    out.push_back(h.channel(channel).period_delta);
  }
  return out;
}

TEST(TickArpeggio, PhasesFollowTheTickIntoPatternDelayTicks) {
  // EE1 at speed 6: the row lasts 12 ticks; ticks 6..11 go on cycling.
  ReplayHarness h(test_module(2, {"C-4 01 .. 047 | --- .. .. EE1"}));
  ASSERT_TRUE(h.ok());
  h.tick();
  EXPECT_EQ(h.channel(0).period_delta, 0);
  const std::vector<int32_t> expected = {256, 448, 0, 256, 448, 0, 256, 448, 0, 256, 448};
  EXPECT_EQ(period_deltas(h, 0, 11), expected);
  EXPECT_EQ(h.module()->clock.tick, 0);
}

TEST(TickArpeggio, AmigaOffsetIsTheDifferenceOfTwoPeriods) {
  xmw::Module m = test_module(1, {"C-4 01 .. 0CC"});
  m.flags = 0;  // Amiga periods: note 48 is 1712, note 60 is 856
  ReplayHarness h(m);
  ASSERT_TRUE(h.ok());
  h.tick();
  EXPECT_EQ(h.channel(0).period, 1712);
  EXPECT_EQ(period_deltas(h, 0, 3), (std::vector<int32_t>{-856, -856, 0}));
}

TEST(TickArpeggio, BasePhaseAndParameterZeroKeepAVolumeColumnVibrato) {
  // Row 0 sets vibrato speed 4; rows 1 and 2 vibrate with depth 8 (sine:
  // positions 0, 4, 8 give 0, -24, -44; position 20 gives -56).
  ReplayHarness h(test_module(1, {R"(
C-4 01 A4 ...
--- .. B8 047
--- .. B8 000
)"}));
  ASSERT_TRUE(h.ok());
  h.tick(6);
  h.tick();  // row 1, tick 0
  EXPECT_EQ(period_deltas(h, 0, 3), (std::vector<int32_t>{256, 448, -44}));
  h.finish_row();
  h.tick();
  EXPECT_EQ(period_deltas(h, 0, 1), (std::vector<int32_t>{-56}));
  EXPECT_NE(h.channel(0).update_flags & FREQ, 0);  // from the vibrato and the auto-vibrato
}

TEST(TickPortamento, UpStopsAt56InBothModesDownHasNoLimit) {
  for (uint16_t flags : {uint16_t{1}, uint16_t{0}}) {
    xmw::Module m = test_module(2, {"B-7 01 .. 1FF | C-0 01 .. 2FF"});
    m.flags = flags;
    ReplayHarness h(m);
    ASSERT_TRUE(h.ok());
    h.tick();
    const int32_t high_start = h.channel(1).period;
    h.tick(5);
    EXPECT_EQ(h.channel(0).period, 56) << "flags " << flags;
    EXPECT_EQ(h.channel(1).period, high_start + 5 * 1020) << "flags " << flags;
  }
}

TEST(TickPortamento, ToneportaLandsExactlyOnItsTargetFromEitherSide) {
  // 330: 4 * 48 = 192 per tick.
  ReplayHarness h(test_module(2, {R"(
C-4 01 .. ... | E-4 01 .. ...
E-4 .. .. 330 | C-4 .. .. 330
)"}));
  ASSERT_TRUE(h.ok());
  h.tick(7);
  h.tick();
  EXPECT_EQ(h.channel(0).period, C4 - 192);
  EXPECT_EQ(h.channel(1).period, E4 + 192);
  h.tick();
  EXPECT_EQ(h.channel(0).period, E4);
  EXPECT_EQ(h.channel(1).period, C4);
  h.tick();
  EXPECT_EQ(h.channel(0).period, E4);
  EXPECT_EQ(h.channel(1).period, C4);
}

TEST(TickPortamento, DoubleModulationInOneCellActsTwicePerTick) {
  // Fx with 3xx: two portamento steps (speed 1: 4 each); Bx with 4xy: two
  // vibrato advances (speed 8 each).
  ReplayHarness h(test_module(2, {R"(
C-4 01 .. ... | C-4 01 .. ...
E-4 .. F1 301 | --- .. B1 481
)"}));
  ASSERT_TRUE(h.ok());
  h.tick(7);
  EXPECT_EQ(h.channel(1).vibrato_pos, 0);
  h.tick();
  EXPECT_EQ(h.channel(0).period, C4 - 8);
  EXPECT_EQ(h.channel(1).vibrato_pos, 16);
}

TEST(TickSlides, VolumeSlideUpOnlyWithBothNibblesAndFlagWithEmptyMemory) {
  ReplayHarness h(test_module(2, {R"(
C-4 01 .. A23 | C-4 01 .. A00
--- .. .. A04 |
--- .. .. A00 |
)"},
                              16, quiet_instrument()));
  ASSERT_TRUE(h.ok());
  h.tick(2);
  EXPECT_EQ(h.channel(0).volume, 42);
  EXPECT_EQ(h.channel(1).volume, 40);
  EXPECT_NE(h.channel(1).update_flags & VOLUME, 0);
  h.finish_row();
  EXPECT_EQ(h.channel(0).volume, 50);
  h.tick(6);
  EXPECT_EQ(h.channel(0).volume, 30);
  h.tick(6);
  EXPECT_EQ(h.channel(0).volume, 10);  // A00 reuses 04
}

TEST(TickSlides, PanningSlideBoundsAndFlag) {
  ReplayHarness h(test_module(2, {R"(
C-4 01 .. 8FA | --- .. .. P00
--- .. .. PF0 |
--- .. .. P0F |
--- .. .. 805 |
--- .. .. P0F |
--- .. .. P12 |
)"}));
  ASSERT_TRUE(h.ok());
  h.tick(2);
  EXPECT_NE(h.channel(1).update_flags & PAN, 0);  // raised with an empty memory
  h.finish_row();
  const int32_t expected[] = {255, 180, 5, 0, 5};
  for (int32_t pan : expected) {
    h.tick(6);
    EXPECT_EQ(h.channel(0).panning, pan);
  }
}

TEST(TickSlides, GlobalVolumeSlideRaisesNoFlag) {
  ReplayHarness h(test_module(1, {R"(
--- .. .. H0F
--- .. .. H21
)"}));
  ASSERT_TRUE(h.ok());
  h.tick(2);
  EXPECT_EQ(h.module()->clock.global_volume, 49);
  EXPECT_EQ(h.channel(0).update_flags & VOLUME, 0);
  h.finish_row();
  EXPECT_EQ(h.module()->clock.global_volume, 0);
  h.tick(6);
  EXPECT_EQ(h.module()->clock.global_volume, 10);  // up only
}

TEST(TickVolumeColumn, SlidesActEveryTickAndPanSlidesAreUnbounded) {
  // Instrument 1: panning 250; instrument 2: panning 2. Six ticks each.
  ReplayHarness h(test_module(
      3, {"C-4 01 65 ... | C-4 01 E5 ... | C-4 02 D5 ..."}, 16,
      {xmw::simple_instrument(test_sample(2000, 40, 250)), xmw::simple_instrument(test_sample(2000, 40, 2))}));
  ASSERT_TRUE(h.ok());
  h.tick(6);
  EXPECT_EQ(h.channel(0).volume, 40 - 6 * 5);
  EXPECT_EQ(h.channel(1).panning, 250 + 6 * 5);
  EXPECT_EQ(h.channel(2).panning, 2 - 6 * 5);
}

TEST(TickRetrigger, E9yEveryYTicksAndE90Never) {
  ReplayHarness h(test_module(2, {"C-4 01 .. E93 | C-4 01 .. E90"}));
  ASSERT_TRUE(h.ok());
  h.module()->clock.speed = 7;
  h.tick();
  for (int t = 1; t < 7; ++t) {
    h.tick();
    const uint8_t want = (t % 3 == 0) ? (FREQ | VOLUME | TRIGGER) : 0;
    EXPECT_EQ(h.channel(0).update_flags & (VOLUME | TRIGGER), want & (VOLUME | TRIGGER)) << t;
    EXPECT_EQ(h.channel(1).update_flags & TRIGGER, 0) << t;
  }
}

TEST(TickRetrigger, MultiRetrigIntervalZeroOpZeroAndOpEight) {
  ReplayHarness h(test_module(3, {"C-4 01 .. R80 | C-4 01 .. R82 | C-4 01 .. R02"}, 16, quiet_instrument()));
  ASSERT_TRUE(h.ok());
  h.tick();
  for (int t = 1; t < 6; ++t) {
    h.tick();
    const bool hit = t % 2 == 0;
    EXPECT_EQ(h.channel(0).update_flags & (VOLUME | TRIGGER), 0) << t;
    EXPECT_EQ(h.channel(1).update_flags & (VOLUME | TRIGGER), hit ? (VOLUME | TRIGGER) : 0) << t;
    EXPECT_EQ(h.channel(1).volume, 40);
    EXPECT_EQ(h.channel(2).update_flags & (VOLUME | TRIGGER), hit ? TRIGGER : 0) << t;
  }
}

TEST(TickRetrigger, MultiRetrigVolumeTable) {
  // Volume 40 (column byte 0x38), interval 1: the volume after tick 1.
  const int32_t expected[16] = {0, 39, 38, 36, 32, 24, 26, 20, 40, 41, 42, 44, 48, 56, 60, 64};
  for (int op = 1; op < 16; ++op) {
    xmw::Module m = test_module(2, {"C-4 01 38 R11 | C-4 01 1A R51"}, 16, quiet_instrument());
    m.patterns[0].at(0, 0).param = static_cast<uint8_t>(op << 4 | 1);
    ReplayHarness h(m);
    ASSERT_TRUE(h.ok());
    h.tick(2);
    EXPECT_EQ(h.channel(0).volume, expected[op]) << "op " << op;
    EXPECT_EQ(h.channel(1).volume, 0);  // 10 - 16, bounded below
  }
}

TEST(TickNoteCut, CutsAtItsTickOnly) {
  ReplayHarness h(test_module(3, {"C-4 01 .. EC2 | C-4 01 .. EC0 | C-4 01 .. EC9"}, 16, quiet_instrument()));
  ASSERT_TRUE(h.ok());
  h.tick(2);
  EXPECT_EQ(h.channel(0).volume, 40);
  h.tick();
  EXPECT_EQ(h.channel(0).volume, 0);
  EXPECT_NE(h.channel(0).update_flags & VOLUME, 0);
  h.finish_row();
  EXPECT_EQ(h.channel(1).volume, 40);
  EXPECT_EQ(h.channel(2).volume, 40);
}

TEST(TickNoteDelay, ZeroAndBeyondTheRowNeverTrigger) {
  ReplayHarness h(test_module(2, {"C-4 01 .. ED0 | C-4 01 .. ED9"}));
  ASSERT_TRUE(h.ok());
  for (int t = 0; t < 6; ++t) {
    h.tick();
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(h.channel(c).update_flags & (TRIGGER | VOLUME | PAN), 0) << t;
    }
  }
  EXPECT_EQ(h.voice(0).sample, nullptr);
  EXPECT_EQ(h.voice(1).sample, nullptr);
}

TEST(TickNoteDelay, DelayedTriggerResetsTheEnvelopeLevels) {
  xmw::Instrument ins = xmw::simple_instrument(test_sample());
  ins.volume_env.points = {{0, 64}, {10, 0}};
  ins.volume_env.flags = ENV_ON;
  ReplayHarness h(test_module(1, {R"(
C-4 01 .. ...
C-4 01 .. ED2
)"},
                              16, {ins}));
  ASSERT_TRUE(h.ok());
  h.tick(7);
  h.tick();
  EXPECT_EQ(h.channel(0).volume_env.level, 57);
  h.tick();  // tick 2: stepped, then reset by the delayed note
  EXPECT_EQ(h.channel(0).volume_env.level, 64);
  EXPECT_EQ(h.channel(0).panning_env.level, 32);
  EXPECT_EQ(h.channel(0).fadeout_volume, 65536);
  EXPECT_NE(h.channel(0).update_flags & TRIGGER, 0);
  h.tick();
  EXPECT_EQ(h.channel(0).volume_env.level, 64);  // stepping resumes from the first point
  h.tick();
  EXPECT_EQ(h.channel(0).volume_env.level, 57);
}

TEST(TickTremor, OnOffCountsAndT00BeforeAnyTxy) {
  ReplayHarness h(test_module(2, {"C-4 01 .. T12 | C-4 01 .. T00"}, 16, quiet_instrument()));
  ASSERT_TRUE(h.ok());
  const int32_t on_off[6] = {0, 0, -40, -40, -40, 0};  // two ticks on, three off
  for (int t = 0; t < 6; ++t) {
    h.tick();
    EXPECT_EQ(h.channel(0).volume_delta, on_off[t]) << t;
    EXPECT_EQ(h.channel(1).volume_delta, -40) << t;  // on and off both 0: always silent
  }
}

}  // namespace
