// test_loader_playback.cpp — loading and releasing while another module
// plays: a failed load releases its partial module without touching the
// playback (it was never visible to anyone), a successful one leaves the
// playback alone too, and xm_free of the playing module stops it.
#include "test_playback_fixture.h"

#include "device/session.h"
#include "replay/player.h"

using namespace xmplayer;

namespace {

using playback_test::VirtualDeviceTest;

TEST_F(VirtualDeviceTest, LoadsBesideAPlayingModuleLeaveItPlaying) {
  XmModule* m = load_xm_module(playback_test::tune());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(xm_play(m), 1);
  ASSERT_TRUE(playback_test::advance(3 * playback_test::BLOCK));

  std::vector<uint8_t> cut = xmw::write_xm(playback_test::tune());
  cut.resize(300);  // inside the module header
  EXPECT_EQ(load_xm_bytes(cut), nullptr);
  EXPECT_EQ(xm_load_error(), XM_LOAD_TRUNCATED);
  xmw::Module refused = playback_test::tune();  // fails after allocating patterns and instruments
  refused.instruments.emplace_back().samples.assign(33, xmw::Sample{});
  EXPECT_EQ(load_xm_module(refused), nullptr);
  EXPECT_EQ(xm_load_error(), XM_LOAD_TOO_MANY_SAMPLES);
  EXPECT_EQ(load_xm_bytes({'E', 'x'}), nullptr);
  EXPECT_EQ(session.playing, m);
  EXPECT_EQ(session.thread_idle.load(), 0);

  XmModule* other = load_xm_module(playback_test::tune());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(session.playing, m);
  ASSERT_TRUE(playback_test::advance(playback_test::BLOCK));

  EXPECT_EQ(xm_free(m), 1);
  EXPECT_EQ(session.playing, nullptr);
  EXPECT_EQ(session.thread_idle.load(), 1);
  EXPECT_EQ(xm_free(other), 1);
}

}  // namespace
