// test_ft2_portamento.cpp — the FT2 reading's tone portamento, sample
// offset, note range and instrument memory, each beside what the standard
// reading does with the same cells. Fixtures from the XM writer driven
// through the tick handler (speed 6, linear periods: C-4 = 4608, 64 per
// semitone).
#include <gtest/gtest.h>

#include <string>

#include "replay/reading.h"
#include "replay_harness.h"
#include "song/records.h"

using namespace xmplayer;

namespace {

constexpr int32_t C4 = 4608;

// A harness reading its module as FT2 does (or as the standard reading
// does, for the comparisons).
void read_as(ReplayHarness& h, bool ft2) { h.module()->reading = ft2 ? Reading::FT2 : Reading::STANDARD; }

// The size build leaves the FT2 reading out (ft2_reading() is constant
// false there): nothing here can be seen.
#if XM_FT2_READING
#define SKIP_WITHOUT_FT2_READING() (void)0
#else
#define SKIP_WITHOUT_FT2_READING() GTEST_SKIP() << "built without the FT2 reading (XM_FT2_READING off)"
#endif

// ---- 9xx ----

// An offset past the sample's end (2000 values, 908 = 2048) stops the
// channel; the tone portamento after it slides nothing back into sound.
TEST(Ft2SampleOffset, PastTheEndStopsTheChannelForGood) {
  SKIP_WITHOUT_FT2_READING();
  ReplayHarness h(test_module(1, {R"(
C-4 01 .. ...
C-4 01 .. 908
C-5 01 .. 3FF
)"}));
  ASSERT_TRUE(h.ok());
  read_as(h, true);
  h.tick(6);
  ASSERT_NE(h.channel(0).voice->sample, nullptr);
  Voice* old_sound = h.channel(0).voice;
  h.tick();
  EXPECT_EQ(h.channel(0).voice->sample, nullptr);
  // The note before fades out on the partner voice.
  EXPECT_NE(h.channel(0).voice, old_sound);
  EXPECT_EQ(old_sound->target_volume, 0);
  h.tick(5 + 6);
  EXPECT_EQ(h.channel(0).voice->sample, nullptr);
}

// 9xx acts only with a note that starts: beside no note or beside a tone
// portamento (here Mx) it is disregarded, its parameter not remembered.
TEST(Ft2SampleOffset, OnlyANoteThatStartsTakesOrRemembersTheOffset) {
  SKIP_WITHOUT_FT2_READING();
  const char* rows = R"(
C-4 01 .. 903
--- .. .. 905
C-4 01 F9 907
C-4 01 .. 900
)";
  for (bool ft2 : {false, true}) {
    ReplayHarness h(test_module(1, {rows}));
    ASSERT_TRUE(h.ok());
    read_as(h, ft2);
    h.tick(6 * 3);
    h.tick();
    SCOPED_TRACE(ft2 ? "ft2" : "standard");
    EXPECT_EQ(h.channel(0).sample_offset_memory, ft2 ? 3 : 7);
    EXPECT_EQ(h.voice(0).position, ft2 ? 0x300 : 0x700);
  }
}

// ---- tone portamento ----

// Only a note beside a tone portamento sets its target: an instrument
// number with Mx (row 3) slides on to the old target, C-4, where the
// standard reading takes the last note (C-5) as the target and stays.
TEST(Ft2TonePortamento, AnInstrumentNumberAloneKeepsTheTarget) {
  SKIP_WITHOUT_FT2_READING();
  const char* rows = R"(
C-5 01 .. ...
C-4 .. F4 ...
C-5 01 .. ...
--- 01 F4 ...
)";
  const int32_t c5 = C4 - 768;
  for (bool ft2 : {false, true}) {
    ReplayHarness h(test_module(1, {rows}));
    ASSERT_TRUE(h.ok());
    read_as(h, ft2);
    h.tick(6 * 3 + 3);
    SCOPED_TRACE(ft2 ? "ft2" : "standard");
    // M4: 4 * 16 * 4 = 256 per tick.
    EXPECT_EQ(h.channel(0).period, ft2 ? c5 + 2 * 256 : c5);
    EXPECT_EQ(h.channel(0).porta_target, ft2 ? C4 : c5);
  }
}

// FT2 slides the way the note chose; having reached the target from either
// side it keeps the direction of a growing period. A 2xx that pulls the
// period past the target is then undone at once by the next 3xx, which the
// standard reading slides back step by step.
TEST(Ft2TonePortamento, AfterTheTargetA3xxFromBelowSnapsToIt) {
  SKIP_WITHOUT_FT2_READING();
  const char* rows = R"(
C-4 01 .. ...
D-4 .. .. 320
--- .. .. 210
--- .. .. 301
)";
  for (bool ft2 : {false, true}) {
    ReplayHarness h(test_module(1, {rows}));
    ASSERT_TRUE(h.ok());
    read_as(h, ft2);
    const int32_t d4 = C4 - 128;
    h.tick(6 * 2);
    SCOPED_TRACE(ft2 ? "ft2" : "standard");
    ASSERT_EQ(h.channel(0).period, d4);
    if (ft2) {
      EXPECT_EQ(h.channel(0).ft2_porta_direction, FT2_PORTA_PERIOD_UP);
    }
    h.tick(6);  // 210: 5 ticks of 64
    ASSERT_EQ(h.channel(0).period, d4 + 5 * 64);
    h.tick(2);  // 301: tick 1
    EXPECT_EQ(h.channel(0).period, ft2 ? d4 : d4 + 5 * 64 - 4);
  }
}

// Mx and 3xx share one speed memory, which the volume column's Mx alone
// writes when both are in the cell (3xx ignored); each then slides once
// per tick, so M2 beside 3FF slides twice at M2's speed (2 * 16 * 4 = 128).
// M0 slides at the remembered speed. The standard reading lets 3FF win.
TEST(Ft2TonePortamento, MxBeside3xxSetsTheSpeedAndSlidesTwice) {
  SKIP_WITHOUT_FT2_READING();
  const char* rows = R"(
C-4 01 .. ...
C-5 .. F2 3FF
C-4 .. F0 ...
)";
  for (bool ft2 : {false, true}) {
    ReplayHarness h(test_module(1, {rows}));
    ASSERT_TRUE(h.ok());
    read_as(h, ft2);
    h.tick(6 + 3);
    SCOPED_TRACE(ft2 ? "ft2" : "standard");
    EXPECT_EQ(h.channel(0).porta_speed, ft2 ? 32 : 0xFF);
    EXPECT_EQ(h.channel(0).period, ft2 ? C4 - 2 * 2 * 128 : C4 - 768);
    h.finish_row();
    h.tick(2);  // M0: the speed remembered, one slide per tick
    EXPECT_EQ(h.channel(0).period, ft2 ? C4 - 768 + 128 : C4);
  }
}

// A tone portamento beside a note delay: FT2 leaves the cell to the delayed
// tick, where the note is set as a plain one; on the ticks around it the
// slide runs on with the old speed (M1: 64 per tick; MF is not taken) and
// the old target (C-5).
TEST(Ft2TonePortamento, BesideANoteDelayTheNoteIsSetAndTheOldSlideRunsOn) {
  SKIP_WITHOUT_FT2_READING();
  ReplayHarness h(test_module(1, {R"(
C-4 01 .. ...
C-5 .. F1 ...
D-4 01 FF ED3
)"}));
  ASSERT_TRUE(h.ok());
  read_as(h, true);
  const int32_t d4 = C4 - 128;
  h.tick(6 * 2 + 3);  // row 2, ticks 0..2
  EXPECT_EQ(h.channel(0).period, C4 - 7 * 64);
  h.tick();  // tick 3: the delayed note
  EXPECT_EQ(h.channel(0).period, d4);
  EXPECT_NE(h.channel(0).update_flags & TRIGGER, 0);
  h.tick(2);
  EXPECT_EQ(h.channel(0).period, d4 - 2 * 64);
  EXPECT_EQ(h.channel(0).porta_target, C4 - 768);
  EXPECT_EQ(h.channel(0).porta_speed, 16);
}

// ---- the 16-bit period ----

// FT2's slides keep a 16-bit period: up stops at 1; down stops at 31999
// only from a result in 32000..32767 (a signed test), so a larger step
// passes it and the period wraps at 65536.
TEST(Ft2PeriodSlides, UpStopsAt1AndDownWrapsPast32767) {
  SKIP_WITHOUT_FT2_READING();
  struct Case {
    const char* effect;
    int32_t from, to;
  };
  const Case cases[] = {
      {"2FF", 31500, 31999},  // 32520: held at 31999
      {"2FF", 31999, 33019},  // past 32767 at once: runs on
      {"2FF", 65000, 484},    // wraps
      {"1FF", 500, 1},        // held at 1
      {"1FF", 40000, 1},      // a wrapped period reads as negative
      {"E2F", 65500, 24},     // the fine slides alike
      {"X1F", 10, 1},
  };
  for (const Case& c : cases) {
    ReplayHarness h(test_module(1, {std::string("C-4 01 .. ...\n--- .. .. ") + c.effect}));
    ASSERT_TRUE(h.ok());
    read_as(h, true);
    h.tick(6);
    h.channel(0).period = c.from;
    h.tick(c.effect[0] == '2' || c.effect[0] == '1' ? 2 : 1);
    EXPECT_EQ(h.channel(0).period, c.to) << c.effect << " from " << c.from;
  }
}

// A linear period beyond 9216 + 767 wraps FT2's octave count: the shift of
// its frequency runs up to 31 (near silence; the voice crawls at 1 Hz, with
// no 100 Hz floor) and on through 0 (a burst of high pitch: period 14336
// sounds as the standard reading's period -2048 would).
TEST(Ft2PeriodSlides, TheFrequencyOfAWrappedLinearPeriod) {
  SKIP_WITHOUT_FT2_READING();
  auto frequency_at = [](bool ft2, int32_t period, Voice* out) {
    ReplayHarness h(test_module(1, {"C-4 01 .. ...\n--- .. .. 200"}));
    EXPECT_TRUE(h.ok());
    read_as(h, ft2);
    h.tick(6);
    h.channel(0).period = period;
    h.tick(2);
    if (out != nullptr) *out = h.voice(0);
    return h.voice(0).frequency;
  };
  EXPECT_EQ(frequency_at(true, 4608, nullptr), frequency_at(false, 4608, nullptr));
  EXPECT_EQ(frequency_at(true, 14336, nullptr), frequency_at(false, -2048, nullptr));
  Voice crawl;
  EXPECT_EQ(frequency_at(true, 10240, &crawl), 0);
  EXPECT_EQ(crawl.step_int, 0);
  EXPECT_EQ(crawl.step_frac, static_cast<uint32_t>((uint64_t{1} << 32) / 44100));
}

// ---- the note's range ----

// Instrument 1 transposes by `relative_note`, instrument 2 not at all; both
// at volume 40 so that an instrument reset shows.
std::vector<xmw::Instrument> transposed_instruments(int8_t relative_note) {
  xmw::Sample s = test_sample(2000, 40);
  s.relative_note = relative_note;
  return {xmw::simple_instrument(s), xmw::simple_instrument(test_sample(2000, 40))};
}

// FT2 drops a note whose 1-based sum with the sample's transpose leaves
// 1..119 (taken as a byte: a negative sum too); the instrument number beside
// it still resets the channel (volume 10 back to 40). The instrument in the
// cell decides the transpose (row 0 plays instrument 1, transposed).
TEST(Ft2NoteRange, ANoteOutOfRangeWithTheTransposeIsDropped) {
  SKIP_WITHOUT_FT2_READING();
  struct Case {
    const char* name;
    int8_t relative_note;
    const char* row1;
    uint8_t latched_note;  // 0-based; 48 = C-4 of row 0 when dropped
    bool dropped;
  };
  const Case cases[] = {
      {"E-7 + 30 = 119", 30, "E-7 01", 88, false},
      {"F-7 + 30 = 120", 30, "F-7 01", 48, true},
      {"C-0 - 2 = -1", -2, "C-0 01", 48, true},
      {"F-7 with instrument 2, untransposed", 30, "F-7 02", 89, false},
  };
  for (const Case& c : cases) {
    ReplayHarness h(test_module(1, {std::string("C-4 01\n") + c.row1}, 16, transposed_instruments(c.relative_note)));
    ASSERT_TRUE(h.ok());
    read_as(h, true);
    h.tick(6);
    const int32_t period_before = h.channel(0).period;
    h.channel(0).volume = 10;
    h.tick();
    SCOPED_TRACE(c.name);
    const Channel& ch = h.channel(0);
    EXPECT_EQ((ch.update_flags & TRIGGER) == 0, c.dropped);
    EXPECT_EQ(ch.note, c.latched_note);
    if (c.dropped) {
      EXPECT_EQ(ch.period, period_before);
    }
    EXPECT_EQ(ch.volume, 40);
  }
}

// A sum of exactly 0 is no note to FT2's period lookup: the note starts
// (the sample restarts) at the period the channel had: that of the note
// before, or 0 (no frequency: the voice stands) on a fresh channel.
TEST(Ft2NoteRange, ASumOf0StartsAtThePeriodTheChannelHad) {
  SKIP_WITHOUT_FT2_READING();
  ReplayHarness h(test_module(1, {"C#0 01\nD-0 01\nC#0 01"}, 16, transposed_instruments(-2)));
  ASSERT_TRUE(h.ok());
  read_as(h, true);
  h.tick();
  EXPECT_NE(h.channel(0).update_flags & TRIGGER, 0);
  EXPECT_EQ(h.channel(0).period, 0);
  EXPECT_EQ(h.voice(0).frequency, 0);
  h.tick(6);
  const int32_t d0 = h.channel(0).period;  // D-0 - 2: note 0, 7680
  EXPECT_EQ(d0, 7680);
  h.tick(5);
  h.voice(0).position = 500;
  h.tick();
  EXPECT_NE(h.channel(0).update_flags & TRIGGER, 0);
  EXPECT_EQ(h.channel(0).period, d0);
  EXPECT_EQ(h.voice(0).position, 0);
}

// ---- instrument memory ----

// Two instruments told apart by their fade-out (loaded doubled: 2 * 100 and
// 2 * 300 per tick), default volume (20 and 50) and sample length.
std::vector<xmw::Instrument> two_fading_instruments() {
  xmw::Instrument a = xmw::simple_instrument(test_sample(1000, 20));
  a.fadeout = 100;
  xmw::Instrument b = xmw::simple_instrument(test_sample(3000, 50));
  b.fadeout = 300;
  return {a, b};
}

// A key-off note with instrument 1 while instrument 2 sounds: FT2 latches
// the number for the next note and resets the volume to the sounding
// sample's default, and nothing else; the note after it takes instrument
// 1's sample but goes on released, fading at instrument 2's speed, at the
// volume it had. The standard reading resets to instrument 1 at the key off.
TEST(Ft2InstrumentMemory, ANoteAfterKeyOffWithAnInstrumentChangesOnlyTheSample) {
  SKIP_WITHOUT_FT2_READING();
  const char* rows = R"(
C-5 02 .. ...
=== 01 .. ...
C-5 .. .. ...
)";
  const std::vector<xmw::Instrument> instruments = two_fading_instruments();
  for (bool ft2 : {false, true}) {
    ReplayHarness h(test_module(1, {rows}, 16, instruments));
    ASSERT_TRUE(h.ok());
    read_as(h, ft2);
    h.tick(6);
    h.channel(0).volume = 10;
    h.tick();  // row 1: the key off
    SCOPED_TRACE(ft2 ? "ft2" : "standard");
    EXPECT_EQ(h.channel(0).volume, ft2 ? 50 : 20);
    EXPECT_EQ(h.channel(0).fadeout_volume, 65536 - (ft2 ? 600 : 200));
    h.tick(5);
    h.tick();  // row 2: the note without an instrument number
    const Channel& ch = h.channel(0);
    EXPECT_EQ(h.voice(0).sample->length, 1000u);
    EXPECT_EQ(ch.key_off, 1);
    EXPECT_EQ(ch.fadeout_volume, 65536 - 7 * (ft2 ? 600 : 200));
    EXPECT_EQ(ch.volume, ft2 ? 50 : 20);
  }
}

// An instrument number alone, naming another instrument than the one
// sounding, after a key off: FT2 restarts the envelopes and clears the
// release, but reloads the volume and panning of the sample still playing
// (instrument 2's: 50, 200); the next note takes instrument 1's sample. The
// standard reading takes instrument 1's sample defaults at once.
TEST(Ft2InstrumentMemory, AnInstrumentNumberAloneReloadsThePlayingSamplesVolume) {
  SKIP_WITHOUT_FT2_READING();
  const char* rows = R"(
C-5 02 .. ...
=== .. .. ...
--- 01 .. ...
C-5 .. .. ...
)";
  std::vector<xmw::Instrument> instruments = two_fading_instruments();
  instruments[0].samples[0].panning = 60;
  instruments[1].samples[0].panning = 200;
  for (bool ft2 : {false, true}) {
    ReplayHarness h(test_module(1, {rows}, 16, instruments));
    ASSERT_TRUE(h.ok());
    read_as(h, ft2);
    h.tick(12);
    h.channel(0).volume = 10;
    h.tick();  // row 2: the instrument number alone
    SCOPED_TRACE(ft2 ? "ft2" : "standard");
    const Channel& ch = h.channel(0);
    EXPECT_EQ(ch.key_off, 0);
    EXPECT_EQ(ch.fadeout_volume, 65536);
    EXPECT_EQ(ch.volume, ft2 ? 50 : 20);
    EXPECT_EQ(ch.panning, ft2 ? 200 : 60);
    EXPECT_EQ(h.voice(0).sample->length, 3000u);  // still instrument 2's sample
    h.tick(5);
    h.tick();  // row 3: the note takes instrument 1
    EXPECT_EQ(h.voice(0).sample->length, 1000u);
  }
}

}  // namespace
