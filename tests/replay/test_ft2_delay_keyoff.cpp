// test_ft2_delay_keyoff.cpp — the FT2 reading's note delay (EDy), key off
// (key-off note, K00, Kxx), retriggers (Rxy's tick count, E90), the volume
// column's slides at tick 0 and L00 on a sustained first point. Small
// modules from the XM writer driven tick by tick, each checked in the FT2
// reading and, where the readings part, in the standard reading too, which
// must keep its own behaviour (speed 6, linear periods: C-4 = 4608).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "song/records.h"
#include "replay_harness.h"

using namespace xmplayer;

namespace {

constexpr int32_t C4 = 4608, E4 = 4352;

#if XM_FT2_READING
constexpr bool kFt2Built = true;
#else
constexpr bool kFt2Built = false;
#endif

#define SKIP_WITHOUT_FT2() \
  if (!kFt2Built) GTEST_SKIP() << "built without the FT2 reading (XM_FT2_READING off)"

// Instrument 1: volume 40, panning 100, no envelope. Instrument 2: volume
// 50, panning 200, an octave up (relative note +12).
std::vector<xmw::Instrument> two_instruments() {
  xmw::Sample high = test_sample(2000, 50, 200);
  high.relative_note = 12;
  return {xmw::simple_instrument(test_sample(2000, 40, 100)), xmw::simple_instrument(high)};
}

// An instrument of volume 40 whose volume envelope holds at its first point
// (a sustain point) and, once released, falls to 0 over 10 ticks.
xmw::Instrument sustained_instrument() {
  xmw::Instrument ins = xmw::simple_instrument(test_sample(2000, 40, 100));
  ins.volume_env.points = {{0, 64}, {10, 0}};
  ins.volume_env.sustain = 0;
  ins.volume_env.flags = ENV_ON | ENV_SUSTAIN;
  ins.fadeout = 256;
  return ins;
}

ReplayHarness* ft2(ReplayHarness& h) {
  h.module()->reading = Reading::FT2;
  return &h;
}

// The ticks of the next `ticks` on which channel `c` started its sample.
std::vector<int> trigger_ticks(ReplayHarness& h, int c, int ticks) {
  std::vector<int> out;
  for (int t = 0; t < ticks; ++t) {
    h.tick();
    if (h.channel(c).update_flags & TRIGGER) out.push_back(t);
  }
  return out;
}

TEST(Ft2NoteDelay, TheCellWaitsForItsTickEd0IsNoDelayAndSpeedBoundsIt) {
  SKIP_WITHOUT_FT2();
  // ED7 against speed 6 never plays, though EE1 makes the row 12 ticks long;
  // ED2 plays again in the row's second pass.
  ReplayHarness h(
      test_module(4, {"C-4 01 .. ED2 | C-4 01 .. ED0 | C-4 01 .. ED7 | --- .. .. EE1"}, 16, two_instruments()));
  ASSERT_TRUE(h.ok());
  ft2(h);
  std::vector<int> delayed, undelayed, beyond;
  for (int t = 0; t < 12; ++t) {
    h.tick();
    if (h.channel(0).update_flags & TRIGGER) delayed.push_back(t);
    if (h.channel(1).update_flags & TRIGGER) undelayed.push_back(t);
    if (h.channel(2).update_flags & TRIGGER) beyond.push_back(t);
    if (t < 2) {
      EXPECT_EQ(h.voice(0).sample, nullptr) << "tick " << t;
    }
  }
  EXPECT_EQ(delayed, (std::vector<int>{2, 8}));
  EXPECT_EQ(undelayed, (std::vector<int>{0}));
  EXPECT_TRUE(beyond.empty());
  EXPECT_EQ(h.voice(2).sample, nullptr);
  EXPECT_EQ(h.channel(0).volume, 40);
  EXPECT_EQ(h.channel(0).period, C4);
}

// Without a note the last note plays again, its period from the sample of
// the instrument latched now; volume and panning follow only an instrument
// number; of the volume column only set volume and set panning act.
TEST(Ft2NoteDelay, NoNoteReplaysTheLastNoteAndVolumeFollowsTheInstrumentNumber) {
  SKIP_WITHOUT_FT2();
  ReplayHarness h(test_module(1, {R"(
C-4 01 10 ...
--- .. .. ED1
--- 01 .. ED1
E-4 .. 20 ED1
--- .. C0 ED1
--- 01 8F ED1
--- 02 .. ED1
)"},
                              16, two_instruments()));
  ASSERT_TRUE(h.ok());
  ft2(h);
  struct Expect {
    int32_t volume, panning, period;
  };
  const Expect rows[] = {{0, 100, C4}, {40, 100, C4}, {16, 100, E4}, {16, 0, E4}, {40, 100, E4}, {50, 200, E4 - 768}};
  h.tick(6);  // row 0: C-4 at volume 0
  for (const Expect& e : rows) {
    const int32_t before = h.channel(0).volume;
    h.tick();  // tick 0: the cell waits
    EXPECT_EQ(h.channel(0).update_flags & TRIGGER, 0) << "row " << h.module()->clock.row;
    EXPECT_EQ(h.channel(0).volume, before) << "row " << h.module()->clock.row;
    h.tick();  // tick 1: the delayed note
    SCOPED_TRACE("row " + std::to_string(h.module()->clock.row));
    EXPECT_NE(h.channel(0).update_flags & TRIGGER, 0);
    EXPECT_EQ(h.channel(0).volume, e.volume);
    EXPECT_EQ(h.channel(0).panning, e.panning);
    EXPECT_EQ(h.channel(0).period, e.period);
    h.finish_row();
  }
}

TEST(Ft2NoteDelay, ADelayedKeyOffOnlyRestartsTheEnvelopes) {
  SKIP_WITHOUT_FT2();
  // Channel 0 has a volume envelope; 1..3 have none: the key off zeroes
  // the volume (a set volume beside it sets it again) and a set panning
  // beside it is dropped. Nowhere is the note left released.
  xmw::Instrument plain = xmw::simple_instrument(test_sample(2000, 40, 100));
  plain.fadeout = 256;
  ReplayHarness h(test_module(4, {R"(
C-4 01 .. ... | C-4 02 .. ... | C-4 02 .. ... | C-4 02 .. ...
--- .. .. ... | --- .. .. ... | --- .. .. ... | --- .. .. ...
=== .. .. ED1 | === .. .. ED1 | === .. C0 ED1 | === .. 30 ED1
)"},
                              16, {sustained_instrument(), plain}));
  ASSERT_TRUE(h.ok());
  ft2(h);
  h.tick(12);
  h.channel(0).volume_env.tick = 9;  // somewhere along, to see the restart
  h.tick(2);                         // row 2, ticks 0 and 1
  const int32_t volumes[] = {40, 0, 0, 32};
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE("channel " + std::to_string(c));
    EXPECT_EQ(h.channel(c).key_off, 0);
    EXPECT_EQ(h.channel(c).fadeout_volume, 65536);
    EXPECT_EQ(h.channel(c).volume, volumes[c]);
    EXPECT_EQ(h.channel(c).panning, 100);
  }
  EXPECT_EQ(h.channel(0).volume_env.tick, 0);  // held at its sustain first point
  EXPECT_EQ(h.channel(0).volume_env.level, 64);
}

// A key-off cell releases before its instrument number and volume column
// act. A key-off note latches its instrument number for the next note; K00
// is a key-off note in the cell that drops the cell's note and instrument;
// Kxx above 0 releases at tick xx.
TEST(Ft2KeyOff, ReleaseComesBeforeTheCellsVolumeAndInstrument) {
  SKIP_WITHOUT_FT2();
  struct Case {
    const char* cell;
    int32_t volume;  // after tick 0 of the row
    int32_t panning;
    bool trigger;
    uint8_t instrument;  // latched, 0-based
  };
  const Case cases[] = {
      {"=== .. .. ...", 0, 100, false, 0},  {"=== .. 30 ...", 32, 100, false, 0}, {"=== .. .. C20", 32, 100, false, 0},
      {"=== 02 .. ...", 40, 100, false, 1},  // the playing sample's volume and panning
      {"C-4 .. .. K00", 0, 100, false, 0},  {"C-4 02 .. K00", 40, 100, false, 0}, {"--- 02 30 K00", 32, 100, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    xmw::Module m = test_module(1, {std::string("C-4 01 .. ...\n") + c.cell}, 16, two_instruments());
    ReplayHarness h(m);
    ASSERT_TRUE(h.ok());
    ft2(h);
    h.tick(7);
    EXPECT_EQ(h.channel(0).key_off, 1);
    EXPECT_EQ(h.channel(0).volume, c.volume);
    EXPECT_EQ(h.channel(0).panning, c.panning);
    EXPECT_EQ((h.channel(0).update_flags & TRIGGER) != 0, c.trigger);
    EXPECT_EQ(h.channel(0).instrument, c.instrument);
    EXPECT_EQ(h.channel(0).period, C4);
    EXPECT_EQ(h.channel(0).volume_env.level, 64);  // the voice may hear a later volume command
  }
  // The standard reading plays K00's note and releases it through the envelope level.
  ReplayHarness s(test_module(1, {"C-4 01 .. ...\nE-4 01 .. K00"}, 16, two_instruments()));
  ASSERT_TRUE(s.ok());
  s.tick(7);
  EXPECT_NE(s.channel(0).update_flags & TRIGGER, 0);
  EXPECT_EQ(s.channel(0).period, E4);
  EXPECT_EQ(s.channel(0).volume, 40);
  EXPECT_EQ(s.channel(0).volume_env.level, 0);
}

TEST(Ft2KeyOff, AVolumeCommandBringsAReleasedNoteBack) {
  SKIP_WITHOUT_FT2();
  const std::string rows = "C-4 01 .. ...\n=== .. .. ...\n--- .. 40 ...";
  ReplayHarness f(test_module(1, {rows}, 16, two_instruments()));
  ReplayHarness s(test_module(1, {rows}, 16, two_instruments()));
  ASSERT_TRUE(f.ok() && s.ok());
  ft2(f);
  f.tick(6);
  s.tick(6);
  const Sample* sample = f.voice(0).sample;
  f.tick();
  s.tick();
  EXPECT_EQ(f.voice(0).target_volume, 0);
  EXPECT_EQ(s.voice(0).target_volume, 0);
  f.tick(6);
  s.tick(6);
  EXPECT_EQ(f.voice(0).sample, sample);  // the sample ran on
  EXPECT_GT(f.voice(0).target_volume, 0);
  EXPECT_EQ(s.voice(0).target_volume, 0);  // standard: silent until the next instrument
}

TEST(Ft2KeyOff, KxxReleasesAtItsTickBeforeTheEnvelopeStep) {
  SKIP_WITHOUT_FT2();
  ReplayHarness h(test_module(1, {"C-4 01 .. ...\n--- .. .. K02"}, 16, {sustained_instrument()}));
  ASSERT_TRUE(h.ok());
  ft2(h);
  h.tick(8);  // row 1, ticks 0 and 1: held at the sustain point
  EXPECT_EQ(h.channel(0).key_off, 0);
  EXPECT_EQ(h.channel(0).volume_env.point, 0);
  h.tick();  // tick 2: released, and the envelope leaves the point at once
  EXPECT_EQ(h.channel(0).key_off, 1);
  EXPECT_EQ(h.channel(0).volume_env.point, 1);
  EXPECT_LT(h.channel(0).fadeout_volume, 65536);
  h.tick();
  EXPECT_EQ(h.channel(0).volume_env.level, 57);
  EXPECT_EQ(h.channel(0).volume, 40);  // with an envelope the volume stays
}

// Rxy retriggers when its count of ticks since the last retrigger reaches
// y; tick 0 counts unless a volume column sets a volume above 0, and an
// instrument number (not a note alone) starts the count afresh.
TEST(Ft2MultiRetrig, CountsTicksAcrossRows) {
  SKIP_WITHOUT_FT2();
  ReplayHarness h(test_module(1, {R"(
C-4 01 .. R02
--- .. .. R02
--- .. 50 R02
--- .. 10 R02
--- 01 .. R03
--- .. .. R04
C-4 .. .. R04
)"},
                              16, two_instruments()));
  ASSERT_TRUE(h.ok());
  ft2(h);
  const std::vector<std::vector<int>> expected = {{0, 1, 3, 5}, {1, 3, 5}, {2, 4}, {0, 2, 4}, {2, 5}, {3}, {0, 1, 5}};
  for (size_t row = 0; row < expected.size(); ++row) {
    EXPECT_EQ(trigger_ticks(h, 0, 6), expected[row]) << "row " << row;
  }
  ReplayHarness s(test_module(1, {"C-4 01 .. R02"}, 16, two_instruments()));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(trigger_ticks(s, 0, 6), (std::vector<int>{0, 2, 4}));  // standard: ticks divisible by y
}

TEST(Ft2Retrigger, E90RestartsTheSampleOnTickZeroOnly) {
  SKIP_WITHOUT_FT2();
  const std::string rows = "C-4 01 .. ...\n--- .. .. E90";
  ReplayHarness f(test_module(1, {rows}, 16, two_instruments()));
  ReplayHarness s(test_module(1, {rows}, 16, two_instruments()));
  ASSERT_TRUE(f.ok() && s.ok());
  ft2(f);
  f.tick(6);
  s.tick(6);
  EXPECT_EQ(trigger_ticks(f, 0, 6), (std::vector<int>{0}));
  EXPECT_TRUE(trigger_ticks(s, 0, 6).empty());
}

TEST(Ft2VolumeColumn, SlidesWaitForTickOne) {
  SKIP_WITHOUT_FT2();
  ReplayHarness f(test_module(1, {"C-4 01 64 ..."}, 16, two_instruments()));
  ReplayHarness s(test_module(1, {"C-4 01 64 ..."}, 16, two_instruments()));
  ASSERT_TRUE(f.ok() && s.ok());
  ft2(f);
  f.tick();
  s.tick();
  EXPECT_EQ(f.channel(0).volume, 40);
  EXPECT_EQ(s.channel(0).volume, 36);
  f.tick(5);
  s.tick(5);
  EXPECT_EQ(f.channel(0).volume, 20);
  EXPECT_EQ(s.channel(0).volume, 16);
}

TEST(Ft2EnvelopePosition, L00KeepsANoteHeldAtASustainFirstPoint) {
  SKIP_WITHOUT_FT2();
  ReplayHarness f(test_module(1, {"C-4 01 .. L00"}, 16, {sustained_instrument()}));
  ReplayHarness s(test_module(1, {"C-4 01 .. L00"}, 16, {sustained_instrument()}));
  ASSERT_TRUE(f.ok() && s.ok());
  ft2(f);
  f.tick(6);
  s.tick(6);
  EXPECT_EQ(f.channel(0).volume_env.level, 64);
  EXPECT_EQ(f.channel(0).volume_env.point, 0);
  EXPECT_LT(s.channel(0).volume_env.level, 64);  // standard: past the point, decaying
}

}  // namespace
