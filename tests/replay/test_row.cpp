// test_row.cpp — row processing at tick 0: latching, the instrument reset,
// key off, the sample offset, the position effects and pattern loops, the
// tick-0 effects, note delay and the safe handling of positions and notes
// that lie outside the module. Fixtures are small modules from the XM writer,
// driven through the tick handler; linear periods unless a test says Amiga
// (C-4 = 4608, D-4 = 4480, E-4 = 4352 with finetune 0).
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "replay/player.h"
#include "replay/row.h"
#include "replay_harness.h"

using namespace xmplayer;

namespace {

using Rows = std::vector<std::pair<int, int>>;

constexpr int32_t C4 = 4608, E4 = 4352;

// Instrument 1: volume 40, panning 100; instrument 2: volume 20, panning 50.
std::vector<xmw::Instrument> two_instruments() {
  return {xmw::simple_instrument(test_sample(2000, 40, 100)), xmw::simple_instrument(test_sample(2000, 20, 50))};
}

TEST(RowLatch, ToneportaKeepsNoteInstrumentAndPeriodButResetsFromCurrentSample) {
  ReplayHarness h(test_module(1, {R"(
C-4 01 .. ...
E-4 02 .. 305
)"},
                              16, two_instruments()));
  ASSERT_TRUE(h.ok());
  h.tick(6);
  h.channel(0).volume = 7;  // the reset must bring the current sample's volume back
  h.tick();                 // row 1, tick 0
  const Channel& ch = h.channel(0);
  EXPECT_EQ(ch.note, 48);
  EXPECT_EQ(ch.instrument, 0);
  EXPECT_EQ(ch.period, C4);
  EXPECT_EQ(ch.note_period, E4);
  EXPECT_EQ(ch.porta_target, E4);
  EXPECT_EQ(ch.update_flags & TRIGGER, 0);
  EXPECT_EQ(ch.volume, 40);  // instrument 1's sample, not instrument 2's
  EXPECT_EQ(ch.panning, 100);
  EXPECT_EQ(ch.voice, &h.module()->voices[0]);  // no retrigger, no move to the partner
  h.tick();
  EXPECT_EQ(h.channel(0).period, C4 - 20);  // 4 * speed 5 per tick towards E-4
}

TEST(RowLatch, InstrumentOnlyRowOnFreshChannelResetsWithoutTrigger) {
  ReplayHarness h(test_module(1, {"--- 02 .. ..."}, 16, two_instruments()));
  ASSERT_TRUE(h.ok());
  h.tick();
  const Channel& ch = h.channel(0);
  EXPECT_EQ(ch.instrument, 1);
  EXPECT_EQ(ch.volume, 20);
  EXPECT_EQ(ch.panning, 50);
  EXPECT_EQ(ch.fadeout_volume, 65536);
  EXPECT_EQ(ch.volume_env.level, 64);
  EXPECT_EQ(ch.panning_env.level, 32);
  EXPECT_EQ(ch.update_flags & TRIGGER, 0);
  EXPECT_EQ(h.voice(0).sample, nullptr);
}

TEST(RowLatch, VolumeColumnToneportaHoldsTheNoteBackAndGlides) {
  // F2: portamento speed 2 * 16 = 32, i.e. 128 per tick, no effect column.
  ReplayHarness h(test_module(1, {R"(
C-4 01 .. ...
E-4 .. F2 ...
)"}));
  ASSERT_TRUE(h.ok());
  h.tick(7);
  const Channel& ch = h.channel(0);
  EXPECT_EQ(ch.note, 48);
  EXPECT_EQ(ch.period, C4);
  EXPECT_EQ(ch.porta_target, E4);
  EXPECT_EQ(ch.update_flags & TRIGGER, 0);
  h.tick();
  EXPECT_EQ(ch.period, C4 - 128);
  h.tick();
  EXPECT_EQ(ch.period, E4);
  h.tick();
  EXPECT_EQ(ch.period, E4);
}

TEST(RowKeyOff, WithoutVolumeEnvelopeSilencesAtOnceAndFades) {
  xmw::Instrument ins = xmw::simple_instrument(test_sample());
  ins.fadeout = 100;  // 200 per tick once loaded
  ReplayHarness h(test_module(1, {R"(
C-4 01 .. ...
=== .. .. ...
)"},
                              16, {ins}));
  ASSERT_TRUE(h.ok());
  h.tick(6);
  EXPECT_EQ(h.channel(0).volume_env.level, 64);
  h.tick();
  EXPECT_EQ(h.channel(0).key_off, 1);
  EXPECT_EQ(h.channel(0).volume_env.level, 0);
  EXPECT_EQ(h.channel(0).fadeout_volume, 65536 - 200);  // from the key-off tick on
  h.tick();
  EXPECT_EQ(h.channel(0).fadeout_volume, 65536 - 400);
}

TEST(RowKeyOff, WithVolumeEnvelopeRunsPastSustainWhileFading) {
  xmw::Instrument ins = xmw::simple_instrument(test_sample());
  ins.fadeout = 100;
  ins.volume_env.points = {{0, 64}, {5, 32}, {10, 0}};
  ins.volume_env.sustain = 1;
  ins.volume_env.flags = ENV_ON | ENV_SUSTAIN;
  ReplayHarness h(test_module(1, {R"(
C-4 01 .. ...
--- .. .. K00
)"},
                              16, {ins}));
  ASSERT_TRUE(h.ok());
  h.tick(6);
  EXPECT_EQ(h.channel(0).volume_env.level, 32);  // holding at the sustain point
  h.tick();
  EXPECT_EQ(h.channel(0).key_off, 1);
  EXPECT_EQ(h.channel(0).volume_env.level, 32);
  EXPECT_EQ(h.channel(0).fadeout_volume, 65536 - 200);
  h.tick();
  EXPECT_EQ(h.channel(0).volume_env.level, 25);
}

TEST(RowKeyOff, FadeoutZeroKeepsFullLevel) {
  ReplayHarness h(test_module(1, {"C-4 01 .. K00"}));
  ASSERT_TRUE(h.ok());
  h.tick(3);
  EXPECT_EQ(h.channel(0).key_off, 1);
  EXPECT_EQ(h.channel(0).fadeout_volume, 65536);
  EXPECT_NE(h.channel(0).update_flags & VOLUME, 0);
}

TEST(RowSampleOffset, InsideStartsThereAndAPendingOffsetWaitsForTheNextNote) {
  // The sample holds 2000 values without a loop.
  ReplayHarness h(test_module(1, {R"(
C-4 01 .. 905
--- .. .. 904
C-4 01 .. ...
)"}));
  ASSERT_TRUE(h.ok());
  h.tick();
  EXPECT_NE(h.channel(0).update_flags & TRIGGER, 0);
  EXPECT_EQ(h.voice(0).position, 0x500);
  h.tick(6);  // row 1: no note, the offset waits in the voice
  EXPECT_EQ(h.voice(0).start_offset, 0x400u);
  h.tick(6);
  EXPECT_EQ(h.voice(0).position, 0x400);
  EXPECT_EQ(h.voice(0).start_offset, 0u);
}

TEST(RowSampleOffset, AtOrPastTheEndRestartsTheOldSoundInsteadOfANewNote) {
  ReplayHarness h(test_module(1, {R"(
C-4 01 .. ...
C-4 01 .. 908
)"}));
  ASSERT_TRUE(h.ok());
  h.tick(6);
  Voice* before = h.channel(0).voice;
  before->position = 700;  // as if the mixer had played on
  h.tick();
  EXPECT_EQ(h.channel(0).update_flags & TRIGGER, 0);
  EXPECT_NE(h.channel(0).update_flags & RESTART, 0);
  EXPECT_EQ(h.channel(0).voice, before);
  EXPECT_EQ(before->position, 0);
}

// Position effects: which (order, row) the row after the effect's row is.
struct PositionCase {
  const char* name;
  const char* row0;  // row 0 of pattern 0, channels separated by '|'
  int song_length;   // orders 0, 1, 2, ... all naming pattern 0, except order 0
  std::pair<int, int> next;
};

class RowPosition : public ::testing::TestWithParam<PositionCase> {};

TEST_P(RowPosition, NextRow) {
  const PositionCase& c = GetParam();
  xmw::Module m = test_module(4, {c.row0, ""}, 32);
  m.orders.assign(static_cast<size_t>(c.song_length), 1);
  m.orders[0] = 0;
  ReplayHarness h(m);
  ASSERT_TRUE(h.ok());
  const Rows rows = h.play_rows(2);
  EXPECT_EQ(rows[0], std::make_pair(0, 0));
  EXPECT_EQ(rows[1], c.next);
}

INSTANTIATE_TEST_SUITE_P(Cases, RowPosition,
                         ::testing::Values(PositionCase{"BThenD", "--- .. .. B03 | | | --- .. .. D10", 6, {3, 10}},
                                           PositionCase{"DThenB", "--- .. .. D10 | | | --- .. .. B05", 6, {5, 0}},
                                           PositionCase{"TwoBLaterWins", "--- .. .. B02 | --- .. .. B04", 6, {4, 0}},
                                           PositionCase{"D64IsRow0", "--- .. .. D64", 2, {1, 0}},
                                           PositionCase{"D1FIsRow25", "--- .. .. D1F", 2, {1, 25}},
                                           PositionCase{"BPastSongGoesToOrder0", "--- .. .. B05", 2, {0, 0}},
                                           PositionCase{"DOnLastOrderGoesToOrder0", "--- .. .. D05", 1, {0, 5}},
                                           PositionCase{"DBeatsLoopJump", "--- .. .. E61 | --- .. .. D03", 2, {1, 3}}),
                         [](const ::testing::TestParamInfo<PositionCase>& info) { return info.param.name; });

TEST(RowPatternLoop, E60OnRow4AndE63OnRow7PlaysTheRowsFourTimes) {
  ReplayHarness h(test_module(1, {R"(




--- .. .. E60


--- .. .. E63
)"}));
  ASSERT_TRUE(h.ok());
  Rows expected = {{0, 0}, {0, 1}, {0, 2}, {0, 3}};
  for (int pass = 0; pass < 4; ++pass)
    for (int r = 4; r <= 7; ++r) expected.emplace_back(0, r);
  expected.emplace_back(0, 8);
  EXPECT_EQ(h.play_rows(static_cast<int>(expected.size())), expected);
}

TEST(RowPatternLoop, LaterChannelsTargetWinsAndLoopStateIsPerChannel) {
  // Channel 0 loops to its loop_row 0 (never set), channel 1 to row 1.
  ReplayHarness h(test_module(2, {R"(

--- .. .. ... | --- .. .. E60

--- .. .. E61 | --- .. .. E61
)"}));
  ASSERT_TRUE(h.ok());
  const Rows expected = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 1}, {0, 2}, {0, 3}, {0, 4}};
  EXPECT_EQ(h.play_rows(8), expected);
  EXPECT_EQ(h.channel(0).loop_count, 0);
  EXPECT_EQ(h.channel(1).loop_row, 1);
}

TEST(RowPosition, RowBeyondThePatternPlaysAsAnEmptyRow) {
  // D20 into a 16-row pattern: row 20 is played as an empty row (the
  // released note keeps fading on it), then the song moves on.
  xmw::Instrument ins = xmw::simple_instrument(test_sample());
  ins.fadeout = 100;
  ReplayHarness h(test_module(1, {"C-4 01 .. K00 \n--- .. .. D20", ""}, 16, {ins}));
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h.play_rows(2), (Rows{{0, 0}, {0, 1}}));
  const int32_t fade = h.channel(0).fadeout_volume;
  EXPECT_EQ(h.play_rows(1), (Rows{{1, 20}}));
  EXPECT_EQ(h.channel(0).fadeout_volume, fade - 6 * 200);  // all six ticks of row 20 ran
  EXPECT_EQ(h.play_rows(1), (Rows{{0, 0}}));
}

TEST(RowTempo, SpeedAndTempo) {
  struct Case {
    const char* cell;
    int32_t speed, bpm, samples_per_tick;
  };
  for (const Case& c :
       {Case{"--- .. .. F1F", 31, 125, 882}, Case{"--- .. .. F20", 6, 32, 3445}, Case{"--- .. .. F00", 0, 125, 882}}) {
    ReplayHarness h(test_module(1, {c.cell}));
    ASSERT_TRUE(h.ok());
    h.tick();
    EXPECT_EQ(h.module()->clock.speed, c.speed) << c.cell;
    EXPECT_EQ(h.module()->clock.bpm, c.bpm) << c.cell;
    EXPECT_EQ(h.module()->clock.frames_per_tick, c.samples_per_tick) << c.cell;
  }
}

TEST(RowEffects, GlobalVolumeIsCappedChannelVolumeIsNot) {
  ReplayHarness h(test_module(2, {"--- .. .. G50 | C-4 01 .. C50"}));
  ASSERT_TRUE(h.ok());
  h.tick();
  EXPECT_EQ(h.module()->clock.global_volume, 64);
  EXPECT_EQ(h.channel(1).volume, 80);
}

TEST(RowEffects, FineVolumeSlidesShareOneMemory) {
  ReplayHarness h(test_module(1, {R"(
C-4 01 .. EA3
--- .. .. EA0
--- .. .. EB0
--- .. .. EBF
)"},
                              16, two_instruments()));
  ASSERT_TRUE(h.ok());
  const int32_t expected[] = {43, 46, 43, 28};
  for (int32_t v : expected) {
    h.tick(6);
    EXPECT_EQ(h.channel(0).volume, v);
  }
}

TEST(RowEffects, SetFinetuneActsOnLaterNotesOnly) {
  ReplayHarness h(test_module(1, {R"(
C-4 01 .. E58
C-4 01 .. ...
)"}));
  ASSERT_TRUE(h.ok());
  h.tick();
  EXPECT_EQ(h.channel(0).note_period, C4);
  // E5y sets this playback's finetune of the sample; the song keeps the loaded one.
  const Sample* sample = h.module()->song->instruments[0].samples[0];
  EXPECT_EQ(h.module()->finetunes[sample->own_index], 8);
  EXPECT_EQ(sample->finetune, 0);
  h.tick(6);
  EXPECT_EQ(h.channel(0).note_period, C4 - 4);  // 7680 - 8 / 2 - 48 * 64
}

TEST(RowEffects, SetFinetuneLeavesTheSharedSilentSampleAlone) {
  // Instrument 5 does not exist: the row's sample is the shared silent one.
  ReplayHarness h(test_module(1, {"C-4 05 .. E5F"}));
  ASSERT_TRUE(h.ok());
  h.tick();
  static const Sample zero = {};
  EXPECT_EQ(std::memcmp(&silent_sample, &zero, sizeof zero), 0);
  EXPECT_EQ(h.module()->finetunes[0], 0);  // the silent sample's slot of the player's table
}

TEST(RowEffects, NoteDelayRestoresVolumePeriodAndPanningUntilItsTick) {
  ReplayHarness h(test_module(1, {R"(
C-4 01 .. 8C0
E-4 01 30 ED3
)"},
                              16, two_instruments()));
  ASSERT_TRUE(h.ok());
  h.tick(7);
  const Channel& ch = h.channel(0);
  EXPECT_EQ(ch.volume, 40);
  EXPECT_EQ(ch.period, C4);
  EXPECT_EQ(ch.panning, 0xC0);
  EXPECT_EQ(ch.note, 52);
  EXPECT_EQ(ch.note_period, E4);
  EXPECT_EQ(ch.update_flags & (TRIGGER | VOLUME | PAN), 0);
  h.tick(2);
  EXPECT_EQ(ch.update_flags & (TRIGGER | VOLUME | PAN), 0);
  EXPECT_EQ(ch.period, C4);
  h.tick();  // tick 3: the delayed note starts with the row's volume byte
  EXPECT_NE(ch.update_flags & TRIGGER, 0);
  EXPECT_EQ(ch.period, E4);
  EXPECT_EQ(ch.volume, 32);
  EXPECT_EQ(ch.panning, 100);
}

TEST(RowSafety, InvalidNotePlaysTheSilentSample) {
  xmw::Module m = test_module(1, {R"(
C-4 01 .. ...
--- .. .. ...
)"});
  m.patterns[0].at(1, 0).note = 120;  // not a note: the latched 119 is beyond the map
  ReplayHarness h(m);
  ASSERT_TRUE(h.ok());
  h.tick(7);
  EXPECT_EQ(h.channel(0).note, 119);
  EXPECT_NE(h.channel(0).update_flags & TRIGGER, 0);
  EXPECT_EQ(h.voice(0).sample, &silent_sample);
  h.tick(5);  // the per-tick lookup of the same note
  EXPECT_EQ(h.voice(0).sample, &silent_sample);
}

TEST(RowSafety, PositionsOutsideTheModuleGiveAnEmptyRow) {
  ReplayHarness h(test_module(3, {"C-4 01 .. ..."}));
  ASSERT_TRUE(h.ok());
  XmModule* mod = h.module();
  const Cell* real = row_cells(mod);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(real[0].note, 49);
  struct Case {
    int32_t order, row;
    uint8_t pattern;
  };
  for (const Case& c : {Case{0, 16, 0}, Case{0, -1, 0}, Case{256, 0, 0}, Case{-1, 0, 0}, Case{0, 0, 200}}) {
    mod->clock.order = c.order;
    mod->clock.row = c.row;
    // The player never writes its song; the test does, to reach the case.
    const_cast<Song*>(mod->song)->order_table[0] = c.pattern;
    const Cell* cells = row_cells(mod);
    ASSERT_NE(cells, nullptr);
    EXPECT_NE(cells, real);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cells[i].note | cells[i].effect | cells[i].instrument, 0);
  }
}

}  // namespace
