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

// ---- 9xx ----

// An offset past the sample's end (2000 values, 908 = 2048) stops the
// channel; the tone portamento after it slides nothing back into sound.
TEST(Ft2SampleOffset, PastTheEndStopsTheChannelForGood) {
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

}  // namespace
