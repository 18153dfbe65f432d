// test_row_commands.cpp — the tick-0 commands that set a channel's controls
// rather than its sound directly: the waveform nibbles (E4y, E7y) and the
// instrument reset's rule for the phases, E8y panning, the extra-fine
// portamento (X1y, X2y) and its two memories, Lxx on a volume envelope, the
// volume column's 0x51..0x5F (no command) and F00 in the middle of a song.
// Fixtures from the XM writer driven through the tick handler (speed 6,
// linear periods: C-4 = 4608).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "song/records.h"
#include "replay_harness.h"

using namespace xmplayer;

namespace {

constexpr int32_t C4 = 4608;

// Instrument 1: volume 40, panning 100.
std::vector<xmw::Instrument> one_instrument() { return {xmw::simple_instrument(test_sample(2000, 40, 100))}; }

TEST(RowWaveform, E4ySetsTheLowNibbleAndE7yTheHighOneEachKeepingTheOther) {
  ReplayHarness h(test_module(1, {R"(
C-4 01 .. E7A
--- .. .. E45
--- .. .. E73
--- .. .. E4F
)"},
                              16, one_instrument()));
  ASSERT_TRUE(h.ok());
  const uint8_t expected[] = {0xA0, 0xA5, 0x35, 0x3F};
  for (uint8_t wave : expected) {
    h.tick();
    EXPECT_EQ(h.channel(0).wave_control, wave) << "row " << h.module()->clock.row;
    h.finish_row();
  }
}

// The instrument reset starts the vibrato and tremolo phases again for
// waveforms 0..3 of their nibble; 4..15 keep the phase running across notes.
TEST(RowWaveform, InstrumentResetKeepsThePhaseOfWaveforms4To15) {
  struct Case {
    int vibrato_wave, tremolo_wave;
  };
  for (const Case c : {Case{0, 4}, Case{3, 15}, Case{4, 0}, Case{15, 3}, Case{7, 12}, Case{1, 2}}) {
    char e4[8], e7[8];
    std::snprintf(e4, sizeof e4, "E4%X", c.vibrato_wave);
    std::snprintf(e7, sizeof e7, "E7%X", c.tremolo_wave);
    ReplayHarness h(test_module(1, {std::string("C-4 01 .. ") + e4 + "\n--- .. .. " + e7 + "\nC-4 01 .. ...\n"}, 16,
                                one_instrument()));
    ASSERT_TRUE(h.ok());
    h.tick(12);  // rows 0 and 1
    Channel& ch = h.channel(0);
    ASSERT_EQ(ch.wave_control, (c.tremolo_wave << 4) | c.vibrato_wave);
    ch.vibrato_pos = 21;
    ch.tremolo_pos = 37;
    h.tick();  // row 2: a note with its instrument
    SCOPED_TRACE(std::string(e4) + " " + e7);
    EXPECT_EQ(ch.vibrato_pos, c.vibrato_wave <= 3 ? 0 : 21);
    EXPECT_EQ(ch.tremolo_pos, c.tremolo_wave <= 3 ? 0 : 37);
  }
}

TEST(RowPanning, E8ySetsSixteenTimesTheNibbleAndFlagsThePan) {
  struct Case {
    const char* effect;
    int32_t panning;
  };
  for (const Case c : {Case{"E80", 0}, Case{"E81", 16}, Case{"E8C", 192}, Case{"E8F", 240}}) {
    ReplayHarness h(test_module(1, {std::string("C-4 01 .. ") + c.effect}, 16, one_instrument()));
    ASSERT_TRUE(h.ok());
    h.tick();
    EXPECT_EQ(h.channel(0).panning, c.panning) << c.effect;
    EXPECT_NE(h.channel(0).update_flags & PAN, 0) << c.effect;
    // The voice took it at tick 0 (its own scale is that of the channel).
    EXPECT_EQ(h.voice(0).panning, c.panning) << c.effect;
  }
}

// X1y and X2y move the period by y itself (a quarter of E1y / E2y), at tick
// 0 only, each with a memory of its own; other X sub-commands do nothing.
TEST(RowExtraFinePorta, UpAndDownByTheNibbleWithSeparateMemories) {
  ReplayHarness h(test_module(1, {R"(
C-4 01 .. X13
--- .. .. X25
--- .. .. X10
--- .. .. X20
--- .. .. X37
--- .. .. X0F
)"},
                              16, one_instrument()));
  ASSERT_TRUE(h.ok());
  const int32_t expected[] = {C4 - 3, C4 + 2, C4 - 1, C4 + 4, C4 + 4, C4 + 4};
  for (int32_t period : expected) {
    h.tick();
    EXPECT_EQ(h.channel(0).period, period) << "row " << h.module()->clock.row << ", tick 0";
    h.tick(5);
    EXPECT_EQ(h.channel(0).period, period) << "row " << h.module()->clock.row << ", later ticks";
  }
  EXPECT_EQ(h.channel(0).extra_fine_porta_up_memory, 3);
  EXPECT_EQ(h.channel(0).extra_fine_porta_down_memory, 5);
}

// Lxx puts the volume envelope at tick xx after the row's own envelope step;
// the envelope goes on from there. Without a volume envelope it does nothing.
TEST(RowEnvelopePosition, LxxPlacesTheVolumeEnvelopeInItsSegment) {
  xmw::Instrument ins = xmw::simple_instrument(test_sample());
  ins.volume_env.points = {{0, 64}, {4, 32}, {12, 0}};
  ins.volume_env.flags = ENV_ON;
  // `point`: the next point the envelope heads for (the last one once past it).
  struct Case {
    const char* effect;
    int32_t point, tick, level, next_level;
    uint8_t stopped;
  };
  // L06: segment 1 (32 -> 0 over 8 ticks, -4 per tick), 2 ticks in: 24.
  // L02: segment 0 (64 -> 32 over 4 ticks), 2 ticks in: 48. L20: past the
  // last point, stopped at its value.
  for (const Case c : {Case{"L06", 2, 6, 24, 20, 0}, Case{"L02", 1, 2, 48, 40, 0}, Case{"L20", 2, -1, 0, 0, 1}}) {
    ReplayHarness h(test_module(1, {std::string("C-4 01 .. ") + c.effect}, 16, {ins}));
    ASSERT_TRUE(h.ok());
    h.tick();
    const Channel& ch = h.channel(0);
    SCOPED_TRACE(c.effect);
    EXPECT_EQ(ch.volume_env.point, c.point);
    if (c.tick >= 0) {
      EXPECT_EQ(ch.volume_env.tick, c.tick);
    }
    EXPECT_EQ(ch.volume_env.level, c.level);
    EXPECT_EQ(ch.volume_env.stopped, c.stopped);
    h.tick();
    EXPECT_EQ(ch.volume_env.level, c.next_level);
  }
  // The same instrument without its envelope: L06 leaves the level alone.
  ins.volume_env.flags = 0;
  ReplayHarness h(test_module(1, {"C-4 01 .. L06"}, 16, {ins}));
  ASSERT_TRUE(h.ok());
  h.tick();
  EXPECT_EQ(h.channel(0).volume_env.level, 64);
  EXPECT_EQ(h.channel(0).volume_env.tick, 0);
}

// 0x50 sets volume 64; 0x51..0x5F are no command: the volume stays the
// sample's, and nothing else of the channel moves.
TEST(RowVolumeColumn, BytesAbove0x50InTheSetRangeDoNothing) {
  for (int byte : {0x50, 0x51, 0x55, 0x5A, 0x5F}) {
    char cell[16];
    std::snprintf(cell, sizeof cell, "C-4 01 %02X ...", byte);
    ReplayHarness h(test_module(1, {cell}, 16, one_instrument()));
    ASSERT_TRUE(h.ok());
    h.tick();
    const Channel& ch = h.channel(0);
    EXPECT_EQ(ch.volume, byte == 0x50 ? 64 : 40) << cell;
    EXPECT_EQ(ch.panning, 100) << cell;
    EXPECT_EQ(ch.vibrato_speed, 0) << cell;
    EXPECT_EQ(ch.vibrato_depth, 0) << cell;
    EXPECT_EQ(ch.porta_speed, 0) << cell;
    h.tick(5);
    EXPECT_EQ(ch.volume, byte == 0x50 ? 64 : 40) << cell << " (later ticks)";
  }
}

// F00 in the middle of a song: speed 0, so every tick from the next on
// enters a new row; the tempo, and with it the tick length, stays.
TEST(RowTempo, F00MidSongPlaysOneRowPerTickAtTheSameTempo) {
  ReplayHarness h(test_module(1, {R"(
C-4 01 .. ...
--- .. .. F00
--- .. .. ...
--- .. .. ...
)"},
                              4, one_instrument()));
  ASSERT_TRUE(h.ok());
  const int32_t samples_per_tick = h.module()->clock.frames_per_tick;
  h.tick(6);  // row 0 at speed 6
  h.tick();   // row 1: F00
  EXPECT_EQ(h.module()->clock.row, 1);
  EXPECT_EQ(h.module()->clock.speed, 0);
  for (int row : {2, 3, 0, 1}) {  // the song goes on, and wraps
    h.tick();
    EXPECT_EQ(h.module()->clock.row, row);
    EXPECT_EQ(h.module()->clock.tick, 0) << "every tick is a row's first";
  }
  EXPECT_EQ(h.module()->clock.bpm, 125);
  EXPECT_EQ(h.module()->clock.frames_per_tick, samples_per_tick);
}

}  // namespace
