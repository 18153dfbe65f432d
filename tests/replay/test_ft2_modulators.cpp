// test_ft2_modulators.cpp — the FT2 reading's modulators and volume-column
// slides on small writer-built modules, each beside the standard reading's
// result for the same module (which must stay as it was): arpeggio ticks,
// snapping and ceiling, vibrato scale and hold, tremolo ramp, tremor
// phases and muting, the volume column's slides, the fine volume memories,
// auto-vibrato at key-off and glissando. Linear periods (C-4 = 4608).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "replay/reading.h"
#include "song/records.h"
#include "replay_harness.h"

using namespace xmplayer;

namespace {

using Probe = std::function<int32_t(const Channel&)>;

const Probe kPeriodDelta = [](const Channel& c) { return c.period_delta; };
const Probe kVolumeDelta = [](const Channel& c) { return c.volume_delta; };
const Probe kPanning = [](const Channel& c) { return c.panning; };
const Probe kVolume = [](const Channel& c) { return c.volume; };

// `probe` of channel 0 after each of the first `ticks` ticks of `m` played
// in the FT2 reading (ft2) or the standard one.
std::vector<int32_t> trace(const xmw::Module& m, bool ft2, int ticks, const Probe& probe) {
  ReplayHarness h(m);
  EXPECT_TRUE(h.ok());
  if (!h.ok()) return {};
  h.module()->reading = ft2 ? Reading::FT2 : Reading::STANDARD;
  std::vector<int32_t> out;
  for (int i = 0; i < ticks; ++i) {
    h.tick();
    out.push_back(probe(h.channel(0)));
  }
  return out;
}

#if XM_FT2_READING
#define REQUIRE_FT2_READING()
#else
#define REQUIRE_FT2_READING() GTEST_SKIP() << "built without the FT2 reading (XM_FT2_READING off)"
#endif

xmw::Module with_speed(xmw::Module m, uint16_t speed) {
  m.speed = speed;
  return m;
}

TEST(Ft2Arpeggio, NoteFollowsTheDownCountingTickPastSixteenTicks) {
  REQUIRE_FT2_READING();
  // 037 at speed 19: the count 19 - t reads 0,1,2,... mod 3 below 16, the
  // base note at 16 and the low nibble above it. x = 3 (192), y = 7 (448).
  const xmw::Module m = with_speed(test_module(1, {"C-4 01 .. 037"}), 19);
  const std::vector<int32_t> ft2 = {0, 448, 448, 0, 0, 448, 192, 0, 448, 192, 0, 448, 192, 0, 448, 192, 0, 448, 192};
  EXPECT_EQ(trace(m, true, 19, kPeriodDelta), ft2);
  std::vector<int32_t> standard;
  for (int t = 0; t < 19; ++t) standard.push_back(t % 3 == 1 ? 192 : t % 3 == 2 ? 448 : 0);
  EXPECT_EQ(trace(m, false, 19, kPeriodDelta), standard);
}

TEST(Ft2Arpeggio, SnapsASlidPitchToTheNearestNoteAndStopsBelowC8) {
  REQUIRE_FT2_READING();
  struct Case {
    const char* rows;
    int32_t ft2_x, ft2_y;  // period_delta on the x tick (count 2) and the y tick (count 1)
    int32_t std_x, std_y;
  };
  const Case cases[] = {
      // E12 raises the pitch by 8 units (period 4600): 0C0 plays C-5 and,
      // for y = 0, C-4 itself, not the slid pitch.
      {"C-4 01 .. E12\n--- .. .. 0C0", 4600 - 3840, 4600 - 4608, 768, 0},
      // E2A: 40 units down rounds to the note below (B-3, 4672).
      {"C-4 01 .. E2A\n--- .. .. 0C0", 4648 - 3904, 4648 - 4672, 768, 0},
      // B-7 + 15 semitones: the ceiling is B-7 at the top finetune step
      // (1540), 60 above the base note; the standard reading adds 960.
      {"B-7 01 .. ...\n--- .. .. 0FF", 60, 60, 960, 960},
      // The ceiling is a pitch, not a note: with E54 (finetune -64, period
      // 1632) C-8 lies half a semitone under B-7 + 1 and plays as it is, 64
      // above; the snap uses the channel's finetune, not the sample's 0.
      {"B-7 01 .. E54\n--- .. .. 010", 64, 0, 64, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    // Speed 3: row 1's ticks 1 and 2 are counts 2 (y) and 1 (x) in FT2.
    const xmw::Module m = with_speed(test_module(1, {c.rows}), 3);
    const std::vector<int32_t> ft2 = trace(m, true, 6, kPeriodDelta);
    EXPECT_EQ(ft2[4], c.ft2_y);
    EXPECT_EQ(ft2[5], c.ft2_x);
    const std::vector<int32_t> standard = trace(m, false, 6, kPeriodDelta);
    EXPECT_EQ(standard[4], c.std_x);
    EXPECT_EQ(standard[5], c.std_y);
  }
}

TEST(Ft2Vibrato, ScalesInOneStepTakesNoTickZeroStepAndHoldsThePitch) {
  REQUIRE_FT2_READING();
  // Square vibrato, depth 15, speed 1. FT2: no step at tick 0, -119 on
  // every tick; a volume-column vibrato's offset stays through an empty row
  // and an effect-column one ends with its row.
  const xmw::Module m = with_speed(test_module(1, {R"(
C-4 01 .. E42
--- .. .. 41F
--- .. .. ...
--- .. AF ...
--- .. BF ...
--- .. .. ...)"}),
                                   3);
  const std::vector<int32_t> ft2 = trace(m, true, 18, kPeriodDelta);
  const std::vector<int32_t> expected_ft2 = {0,    0,    0,      // E42
                                             0,    -119, -119,   // 41F: nothing at tick 0
                                             0,    0,    0,      // effect vibrato over: reset
                                             0,    0,    0,      // AF: speed only
                                             0,    -119, -119,   // BF on its ticks
                                             -119, -119, -119};  // held
  EXPECT_EQ(ft2, expected_ft2);
  const std::vector<int32_t> standard = trace(m, false, 18, kPeriodDelta);
  const std::vector<int32_t> expected_standard = {0, 0, 0, -116, -116, -116, 0, 0, 0, 0, 0, 0, 0, -116, -116, 0, 0, 0};
  EXPECT_EQ(standard, expected_standard);
}

TEST(Ft2Tremolo, RampFollowsTheVibratoPhaseAndHoldsAtTickZero) {
  REQUIRE_FT2_READING();
  // Ramp tremolo (E71), speed 8 depth 15, from position 0; vibrato at
  // position 0. Volume 32. FT2's ramp rises with the position while the
  // vibrato is in its first half: 0, 64, 128, ... x 15 >> 6.
  const xmw::Module m = with_speed(test_module(1, {"C-4 01 30 E71\n--- .. .. 78F\n--- .. .. 78F\n--- .. .. 78F"}), 3);
  const std::vector<int32_t> ft2 = trace(m, true, 12, kVolumeDelta);
  // Positions 0, 8 on row 1; 16, 24 on row 2 (tick 0 keeps 8's offset),
  // bounded at 64 - 32; -32, -24 on row 3, where the standard reading's
  // ramp turns over with the tremolo's own phase.
  EXPECT_EQ(ft2, (std::vector<int32_t>{0, 0, 0, 0, 0, 15, 15, 30, 32, 32, 0, -15}));
  const std::vector<int32_t> standard = trace(m, false, 12, kVolumeDelta);
  EXPECT_EQ(standard, (std::vector<int32_t>{0, 0, 0, 0, 0, 15, 0, 30, 32, 0, -32, -32}));
}

TEST(Ft2Tremor, PhasesLastTheirNibblePlusOneAndTheMutingWaitsForAVolume) {
  REQUIRE_FT2_READING();
  // T12 at speed 6: on for 2 ticks, off for 3, the counter untouched at
  // tick 0. The muting of the row's last tick stays through an empty row
  // until the volume column sets a volume.
  const xmw::Module m = test_module(1, {"C-4 01 .. T12\n--- .. .. ...\n--- .. 30 ..."});
  const std::vector<int32_t> ft2 = trace(m, true, 13, kVolumeDelta);
  const int32_t off = -64;
  EXPECT_EQ(ft2, (std::vector<int32_t>{0, 0, 0, off, off, off,  //
                                       off, off, off, off, off, off, 0}));
  const std::vector<int32_t> standard = trace(m, false, 13, kVolumeDelta);
  EXPECT_EQ(standard, (std::vector<int32_t>{0, 0, off, off, off, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Ft2VolumeColumn, SlidesSkipTickZeroAndZeroPanSlides) {
  REQUIRE_FT2_READING();
  struct Case {
    const char* row;
    const Probe* probe;
    std::vector<int32_t> ft2, standard;
  };
  const Case cases[] = {
      // 62 at speed 3 from volume 64: FT2 slides on ticks 1 and 2 only.
      {"C-4 01 62 ...", &kVolume, {64, 62, 60}, {62, 60, 58}},
      // D0: pan 0 on every tick but the first; E0: nothing.
      {"C-4 01 D0 ...", &kPanning, {128, 0, 0}, {128, 128, 128}},
      {"C-4 01 E0 ...", &kPanning, {128, 128, 128}, {128, 128, 128}},
      // D4 from 2 stops at 0 (the standard reading goes below).
      {"C-4 01 C0 ...\n--- .. D4 ...", &kPanning, {0, 0, 0}, {-4, -8, -12}},
      // The effect column slides after the volume column: D0 then P50.
      {"C-4 01 D0 P50", &kPanning, {128, 5, 5}, {128, 133, 138}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const xmw::Module m = with_speed(test_module(1, {c.row}), 3);
    const int ticks = c.row[13] == '\n' ? 6 : 3;  // the second row's ticks where there is one
    std::vector<int32_t> ft2 = trace(m, true, ticks, *c.probe);
    std::vector<int32_t> standard = trace(m, false, ticks, *c.probe);
    ft2.erase(ft2.begin(), ft2.end() - 3);
    standard.erase(standard.begin(), standard.end() - 3);
    EXPECT_EQ(ft2, c.ft2);
    EXPECT_EQ(standard, c.standard);
  }
}

TEST(Ft2FineVolume, SlideUpAndDownKeepTheirOwnMemories) {
  REQUIRE_FT2_READING();
  // EB8 then EA0: FT2's EA memory is still empty; the standard reading's
  // shared memory recalls 8.
  const xmw::Module m = test_module(1, {"C-4 01 .. EB8\n--- .. .. EA0\n--- .. .. EB0"});
  const std::vector<int32_t> ft2 = trace(m, true, 13, kVolume);
  EXPECT_EQ(ft2[0], 56);
  EXPECT_EQ(ft2[6], 56);
  EXPECT_EQ(ft2[12], 48);
  const std::vector<int32_t> standard = trace(m, false, 13, kVolume);
  EXPECT_EQ(standard[6], 64);
  EXPECT_EQ(standard[12], 56);
}

TEST(Ft2AutoVibrato, KeyOffBeforeTheSweepEndsLeavesOneStep) {
  REQUIRE_FT2_READING();
  // Square auto-vibrato (type 1: +64 for the first half), depth 15, sweep
  // 15, rate 0. FT2 adds a 256 step before use: after 2 ticks 512 / 2^14
  // x 64 = 2; the key-off at tick 3 drops it to one step (1) for good.
  xmw::Instrument ins = xmw::simple_instrument(test_sample());
  ins.vibrato_type = 1;
  ins.vibrato_depth = 15;
  ins.vibrato_sweep = 15;
  ins.vibrato_rate = 0;
  const xmw::Module m = with_speed(test_module(1, {"C-4 01 .. ...\n=== .. .. ..."}, 16, {ins}), 3);
  const std::vector<int32_t> ft2 = trace(m, true, 6, kPeriodDelta);
  EXPECT_EQ(ft2, (std::vector<int32_t>{1, 2, 3, 1, 1, 1}));
  const std::vector<int32_t> standard = trace(m, false, 6, kPeriodDelta);
  EXPECT_EQ(standard, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(Ft2Glissando, TonePortamentoIsHeardInWholeSemitones) {
  REQUIRE_FT2_READING();
  // 3xx by 16 units a tick from C-4 up to C-5; with E31 the voice hears
  // the nearest note (the midpoint going to the lower), also at the next
  // row's tick 0.
  const xmw::Module m = with_speed(test_module(1, {"C-4 01 .. E31\nC-5 .. .. 304\n--- .. .. 304"}), 3);
  ReplayHarness h(m);
  ASSERT_TRUE(h.ok());
  h.module()->reading = Reading::FT2;
  std::vector<int32_t> heard;  // period - period_delta: the pitch the voice plays
  for (int i = 0; i < 9; ++i) {
    h.tick();
    heard.push_back(h.channel(0).period - h.channel(0).period_delta);
  }
  EXPECT_EQ(heard, (std::vector<int32_t>{4608, 4608, 4608, 4608, 4608, 4608, 4608, 4544, 4544}));
}

}  // namespace
