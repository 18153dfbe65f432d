// test_render.cpp — offline rendering: the stream does not depend on how it
// is cut into calls, the call contract, the geometry it borrows and gives
// back, its exclusion with playback, and the positions it reports.
#include <cstring>

#include "test_playback_fixture.h"

using namespace playback_test;

namespace {

class Render : public VirtualDeviceTest {
 protected:
  void SetUp() override {
    VirtualDeviceTest::SetUp();
    module = load_xm_module(tune());
    ASSERT_NE(module, nullptr);
  }
  void TearDown() override {
    xm_free(module);
    VirtualDeviceTest::TearDown();
  }
  XmModule* module = nullptr;
};

TEST_F(Render, PiecesOfAnySizeGiveTheSameStream) {
  // Past the first ring length, so that re-rendered blocks are handed out too.
  const int32_t frames = RING + 5000;
  const std::vector<int16_t> whole = offline(module, frames);
  ASSERT_EQ(whole.size(), static_cast<size_t>(frames) * 2);
  ASSERT_TRUE(has_sound(whole));
  for (int32_t piece : {1, 7, 64, 4096, RING, RING + 1}) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2, 0x5555);
    ASSERT_EQ(xm_render_begin(module, 44100), 1);
    for (int32_t at = 0; at < frames; at += piece) {
      const int32_t n = piece < frames - at ? piece : frames - at;
      ASSERT_EQ(xm_render(module, pcm.data() + static_cast<size_t>(at) * 2, n), n);
    }
    ASSERT_EQ(xm_render_end(module), 1);
    EXPECT_EQ(std::memcmp(pcm.data(), whole.data(), pcm.size() * 2), 0) << "pieces of " << piece;
  }
}

TEST_F(Render, CallContract) {
  int16_t pcm[64];
  XmModule* stranger = load_xm_module(tune());
  ASSERT_NE(stranger, nullptr);
  EXPECT_EQ(xm_render(module, pcm, 16), 0);  // not begun
  EXPECT_EQ(xm_render_begin(nullptr, 44100), 0);
  EXPECT_EQ(xm_render_begin(module, XM_RATE_MIN - 1), 0);
  EXPECT_EQ(xm_render_begin(module, XM_RATE_MAX + 1), 0);
  ASSERT_EQ(xm_render_begin(module, 44100), 1);
  EXPECT_EQ(xm_render(nullptr, pcm, 16), 0);
  EXPECT_EQ(xm_render(stranger, pcm, 16), 0);  // only the module begun
  EXPECT_EQ(xm_render(module, nullptr, 16), 0);
  EXPECT_EQ(xm_render(module, pcm, 0), 0);
  EXPECT_EQ(xm_render(module, pcm, -5), 0);
  EXPECT_EQ(xm_render(module, pcm, 32), 32);
  EXPECT_EQ(xm_render_end(nullptr), 0);
  EXPECT_EQ(xm_render_end(module), 1);
  EXPECT_EQ(xm_render_end(module), 1);
  EXPECT_EQ(xm_render(module, pcm, 16), 0);
  EXPECT_EQ(module->renderer, nullptr);
  xm_free(stranger);
}

TEST_F(Render, OwnRateWithoutADeviceAndTheDevicesRateForPlayback) {
  xm_audio_close();
  ASSERT_EQ(xm_render_begin(module, 22050), 1);
  EXPECT_EQ(module->geometry.mix_rate, 22050);
  EXPECT_EQ(module->geometry.block_frames, 444);
  EXPECT_EQ(module->geometry.buffer_frames, 44400);
  EXPECT_EQ(module->geometry.ramp_length, 64);
  std::vector<int16_t> pcm(2 * 50000);
  EXPECT_EQ(xm_render(module, pcm.data(), 50000), 50000);
  EXPECT_TRUE(has_sound(pcm));
  ASSERT_EQ(xm_render_end(module), 1);

  // With a device open at 44100, rendering at 48000 leaves the device's
  // rate alone, and playback then runs at 44100.
  ASSERT_EQ(xm_audio_open(44100, 0), 1);
  ASSERT_EQ(xm_render_begin(module, 48000), 1);
  EXPECT_EQ(module->geometry.block_frames, 960);
  ASSERT_EQ(xm_render_end(module), 1);
  ASSERT_EQ(xm_play(module), 1);
  EXPECT_EQ(module->geometry.mix_rate, 44100);
  EXPECT_EQ(module->geometry.block_frames, BLOCK);
  EXPECT_EQ(module->geometry.buffer_frames, RING);
  EXPECT_EQ(module->geometry.ramp_length, 128);
  EXPECT_EQ(module->geometry.seconds_per_frame, 1.0f / 44100.0f);
  EXPECT_EQ(module->geometry.ramp_length_inverse, 0.0078125f);
  EXPECT_EQ(xm_get_time_ms(module), 19);
}

TEST_F(Render, ExclusiveWithPlayback) {
  int16_t pcm[2 * 100];
  ASSERT_EQ(xm_play(module), 1);
  ASSERT_EQ(xm_render_begin(module, 44100), 1);  // stops the playback
  EXPECT_EQ(session.thread_idle.load(), 1);
  EXPECT_FALSE(virtual_device_looping());
  EXPECT_EQ(xm_render(module, pcm, 100), 100);
  ASSERT_EQ(xm_play(module), 1);  // ends the offline render
  EXPECT_EQ(xm_render(module, pcm, 100), 0);
  EXPECT_EQ(xm_render_end(module), 1);  // leaves the playback alone
  EXPECT_TRUE(virtual_device_looping());
  ASSERT_TRUE(advance(BLOCK));
  EXPECT_EQ(play_block(), 1);
}

TEST_F(Render, FailedAllocationLeavesNothing) {
  for (long n = 1; n <= 5; ++n) {
    alloc_fail_after(n);
    EXPECT_EQ(xm_render_begin(module, 22050), 0) << "allocation " << n;
    alloc_fail_reset();
    EXPECT_EQ(module->renderer, nullptr);
    int16_t pcm[8];
    EXPECT_EQ(xm_render(module, pcm, 4), 0);
  }
}

TEST_F(Render, QueriesReportTheBlockOfTheNextFrame) {
  std::vector<int16_t> pcm(2 * 5 * BLOCK);
  ASSERT_EQ(xm_render_begin(module, 44100), 1);
  EXPECT_EQ(xm_get_order(module), 0);
  EXPECT_EQ(xm_get_row(module), 0);
  EXPECT_EQ(xm_get_time_ms(module), 19);  // block 0, as the device starts
  // Rows of 5292 frames: block 4 (frames 3536..4419) ends in row 0, block 5
  // (4420..5303) in row 1.
  ASSERT_EQ(xm_render(module, pcm.data(), 5 * BLOCK - 1), 5 * BLOCK - 1);
  EXPECT_EQ(xm_get_row(module), 0);  // the next frame, 4419, is in block 4
  ASSERT_EQ(xm_render(module, pcm.data(), 1), 1);
  EXPECT_EQ(xm_get_row(module), 1);
  ASSERT_EQ(xm_render_end(module), 1);
  EXPECT_EQ(xm_get_row(module), 0);
  EXPECT_EQ(xm_get_time_ms(module), 0);
}

}  // namespace
