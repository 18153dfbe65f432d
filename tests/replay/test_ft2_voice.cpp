// test_ft2_voice.cpp — the FT2 reading's voice update, on modules built
// with the XM writer: a global volume set further right in a row reaches
// the channels to its left from the row's second tick; FT2's square-root
// pan law; the finetune of a note (low three bits dropped, E5x beside a
// note, kept per channel).
#include <gtest/gtest.h>

#include <vector>

#include "replay/clock.h"
#include "replay/voice_update.h"
#include "replay_harness.h"

namespace {

#if XM_FT2_READING
#define SKIP_WITHOUT_FT2()
#else
#define SKIP_WITHOUT_FT2() GTEST_SKIP() << "this build leaves the FT2 reading out (XM_FT2_READING off)"
#endif

// Voice volumes of channel `channel`, tick by tick, over `ticks` ticks.
std::vector<int32_t> voice_volumes(const xmw::Module& m, Reading reading, int channel, int ticks) {
  ReplayHarness h(m);
  EXPECT_TRUE(h.ok());
  if (!h.ok()) return {};
  h.module()->reading = reading;
  std::vector<int32_t> volumes;
  for (int i = 0; i < ticks; ++i) {
    run_tick(h.module());
    volumes.push_back(h.voice(channel).target_volume);
  }
  return volumes;
}

TEST(Ft2Voice, GlobalVolumeReachesTheChannelsLeftOfItFromTheRowsSecondTick) {
  SKIP_WITHOUT_FT2();
  // G20 halves the global volume at tick 0 of row 0; channel 0, left of
  // it, has no envelope and nothing else that changes its volume.
  const xmw::Module m = test_module(2, {"C-4 01 .. ... | ... .. .. G20\n... .. .. ... | ... .. .. G40"}, 4);
  // Row 0 ticks 0..5, then row 1 (G40 back to full) ticks 0..1.
  EXPECT_EQ(voice_volumes(m, Reading::FT2, 0, 8), (std::vector<int32_t>{127, 63, 63, 63, 63, 63, 63, 127}));
  // The standard reading: at the channel's next volume update (its next row).
  EXPECT_EQ(voice_volumes(m, Reading::STANDARD, 0, 8), (std::vector<int32_t>{127, 127, 127, 127, 127, 127, 63, 63}));
  // Right of the G: the new value at once, in both readings.
  const xmw::Module right = test_module(2, {"... .. .. G20 | C-4 01 .. ..."}, 4);
  for (Reading reading : {Reading::FT2, Reading::STANDARD})
    EXPECT_EQ(voice_volumes(right, reading, 1, 2), (std::vector<int32_t>{63, 63}));
}

TEST(Ft2PanLaw, GainTableIsTheRoundedSquareRoot) {
  // round(65536 * sqrt(n / 256)) = round(sqrt(2^24 n)), checked in integers:
  // g is the rounded square root of x when (2g - 1)^2 <= 4x <= (2g + 1)^2.
  EXPECT_EQ(ft2_pan_gain(0), 0);
  for (int64_t n = 1; n <= 256; ++n) {
    const int64_t g = ft2_pan_gain(static_cast<int32_t>(n));
    EXPECT_LE((2 * g - 1) * (2 * g - 1), 4 * (int64_t{1} << 24) * n) << n;
    EXPECT_LE(4 * (int64_t{1} << 24) * n, (2 * g + 1) * (2 * g + 1)) << n;
  }
  EXPECT_EQ(ft2_pan_gain(128), 46341);  // the centre: sqrt(1/2)
  EXPECT_EQ(ft2_pan_gain(256), 65536);
  EXPECT_EQ(ft2_pan_gain(-5), 0);  // clamped
  EXPECT_EQ(ft2_pan_gain(300), 65536);
}

TEST(Ft2PanLaw, VoiceGainsFollowTheSquareRootLaw) {
  SKIP_WITHOUT_FT2();
  // A full-volume note (voice volume 127) at the panning of the sample
  // (0, 128, 255) and of the volume column's Px (x * 16).
  const struct {
    uint8_t sample_panning;
    const char* cell;
    int32_t ft2_left, ft2_right, standard_left, standard_right;
  } cases[] = {
      {0, "C-4 01 .. ...", 127, 0, 127, 0},    {128, "C-4 01 .. ...", 89, 89, 63, 63},
      {255, "C-4 01 .. ...", 7, 126, 0, 127},  {128, "C-4 01 C0 ...", 127, 0, 127, 0},
      {128, "C-4 01 CF ...", 31, 122, 7, 119}, {128, "C-4 01 C4 ...", 109, 63, 95, 31},
  };
  for (const auto& c : cases) {
    const xmw::Module m =
        test_module(1, {c.cell}, 4, {xmw::simple_instrument(test_sample(2000, 64, c.sample_panning))});
    for (Reading reading : {Reading::FT2, Reading::STANDARD}) {
      ReplayHarness h(m);
      ASSERT_TRUE(h.ok());
      h.module()->reading = reading;
      run_tick(h.module());
      const bool ft2 = reading == Reading::FT2;
      EXPECT_EQ(h.voice(0).gain_left, ft2 ? c.ft2_left : c.standard_left) << c.cell << " pan " << int(c.sample_panning);
      EXPECT_EQ(h.voice(0).gain_right, ft2 ? c.ft2_right : c.standard_right)
          << c.cell << " pan " << int(c.sample_panning);
    }
  }
}

TEST(Ft2Finetune, NotesTakeTheSamplesFinetuneInSixteenthsOfASemitoneAndE5xBesideANote) {
  SKIP_WITHOUT_FT2();
  xmw::Sample sample = test_sample(20000);
  sample.finetune = -28;  // FT2: -32
  const xmw::Module m = test_module(1,
                                    {"C-4 01 .. ...\n"  // the sample's finetune
                                     "C-4 01 .. E5F\n"  // E5F beside the note: +112
                                     "C-4 .. .. ...\n"  // a new note: the sample's again
                                     "... 01 .. E50\n"  // no note: nothing
                                     "C-4 .. .. E58\n"  // E58: 0
                                     "D-4 .. .. 3FF"},  // a tone portamento's target: the channel's (0)
                                    8, {xmw::simple_instrument(sample)});
  // Linear periods 7680 - 64 note - finetune / 2 of each row's note (the
  // portamento's target in the last row). The standard reading: the sample's
  // finetune as it is, and E5y writing y into the player's table after the
  // row's note.
  const std::vector<int32_t> ft2 = {4624, 4552, 4624, 4624, 4608, 4480};
  const std::vector<int32_t> standard = {4622, 4622, 4601, 4601, 4608, 4476};
  for (Reading reading : {Reading::FT2, Reading::STANDARD}) {
    ReplayHarness h(m);
    ASSERT_TRUE(h.ok());
    h.module()->reading = reading;
    std::vector<int32_t> periods;
    for (int row = 0; row < 6; ++row) {
      run_tick(h.module());
      periods.push_back(h.channel(0).note_period);
      h.finish_row();
    }
    EXPECT_EQ(periods, reading == Reading::FT2 ? ft2 : standard) << (reading == Reading::FT2 ? "FT2" : "standard");
  }
}

}  // namespace
