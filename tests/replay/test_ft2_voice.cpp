// test_ft2_voice.cpp — the FT2 reading's voice update, on modules built
// with the XM writer: a global volume set further right in a row reaches
// the channels to its left from the row's second tick.
#include <gtest/gtest.h>

#include <vector>

#include "replay/clock.h"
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

}  // namespace
