// test_virtual_device.cpp — the virtual output device on its own: the
// steady and the manual clock, the stall, the counter's origin and wrap, the
// capture in play order with its bound, and the failing open.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "device/audio_device.h"
#include "testing/playback_hooks.h"
#include "testing/virtual_device_controls.h"
#include "xm_player.h"
#include "xm_test_support.h"

using namespace xmplayer;

namespace {

class VirtualDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    virtual_device_restore_defaults();
    // Ten frames whose values name their index: (i, -i).
    for (int16_t i = 0; i < 10; ++i) {
      ring.push_back(i);
      ring.push_back(static_cast<int16_t>(-i));
    }
  }
  void TearDown() override {
    dev.close();
    virtual_device_restore_defaults();
  }
  const AudioDeviceOps& dev = audio_device_virtual;
  std::vector<int16_t> ring;
};

TEST_F(VirtualDevice, SteadyClockFollowsTheRateAndAStallHoldsItWithoutAJump) {
  ASSERT_EQ(dev.open(44100), 1);
  EXPECT_EQ(virtual_device_rate(), 44100);
  EXPECT_EQ(dev.position_bytes(), 0u);  // nothing plays before start_loop
  ASSERT_EQ(dev.start_loop(ring.data(), static_cast<uint32_t>(ring.size() * 2)), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint64_t after_sleep = virtual_device_frames_played();
  EXPECT_GE(after_sleep, 4410u);        // at least 100 ms of frames
  EXPECT_LT(after_sleep, 20u * 4410u);  // and not wildly more

  virtual_device_set_stalled(1);
  const uint64_t held = virtual_device_frames_played();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(virtual_device_frames_played(), held);
  EXPECT_EQ(dev.position_bytes(), static_cast<uint32_t>(held * 4));
  virtual_device_set_stalled(0);
  const uint64_t resumed = virtual_device_frames_played();
  EXPECT_GE(resumed, held);
  EXPECT_LT(resumed, held + 4410u);  // goes on from where it stood
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(virtual_device_frames_played(), resumed);
}

TEST_F(VirtualDevice, ManualClockCountsBytesFromTheOriginAndWraps) {
  virtual_device_set_manual_clock(1);
  virtual_device_set_counter_origin(0xFFFFFFF0u);
  ASSERT_EQ(dev.open(48000), 1);
  EXPECT_EQ(dev.position_bytes(), 0xFFFFFFF0u);  // the counter's zero
  ASSERT_EQ(dev.start_loop(ring.data(), static_cast<uint32_t>(ring.size() * 2)), 1);
  EXPECT_TRUE(virtual_device_looping());
  EXPECT_EQ(dev.position_bytes(), 0xFFFFFFF0u);
  virtual_device_advance(3);
  EXPECT_EQ(dev.position_bytes(), 0xFFFFFFFCu);
  virtual_device_advance(2);
  EXPECT_EQ(dev.position_bytes(), 4u);  // wrapped modulo 2^32
  EXPECT_EQ(virtual_device_frames_played(), 5u);
  virtual_device_set_stalled(1);
  virtual_device_advance(100);
  EXPECT_EQ(virtual_device_frames_played(), 5u);
  virtual_device_set_stalled(0);
  dev.reset();
  EXPECT_FALSE(virtual_device_looping());
  EXPECT_EQ(dev.position_bytes(), 0xFFFFFFF0u);
  virtual_device_advance(7);
  EXPECT_EQ(dev.position_bytes(), 0xFFFFFFF0u);  // nothing plays after reset
}

TEST_F(VirtualDevice, CaptureHoldsWhatPlayedInPlayOrderUpToItsBound) {
  virtual_device_set_manual_clock(1);
  ASSERT_EQ(dev.open(44100), 1);
  ASSERT_EQ(virtual_device_capture_begin(4 * 23 + 3), 1);  // room for 23 whole frames
  ASSERT_EQ(dev.start_loop(ring.data(), static_cast<uint32_t>(ring.size() * 2)), 1);
  for (uint32_t step : {4u, 0u, 9u, 1u, 12u}) {  // 26 frames: two and a half laps
    virtual_device_advance(step);
    dev.position_bytes();
  }
  ASSERT_EQ(virtual_device_capture_size(), 4u * 23);
  const int16_t* got = reinterpret_cast<const int16_t*>(virtual_device_capture_data());
  for (int f = 0; f < 23; ++f) {
    ASSERT_EQ(got[2 * f], f % 10) << "frame " << f;
    ASSERT_EQ(got[2 * f + 1], -(f % 10));
  }
  // A later start_loop appends what the new loop plays.
  virtual_device_capture_end();
  ASSERT_EQ(virtual_device_capture_begin(4 * 100), 1);
  ASSERT_EQ(dev.start_loop(ring.data() + 2, 4 * 3), 1);  // frames 1..3 of the old ring
  virtual_device_advance(5);
  dev.position_bytes();
  ASSERT_EQ(virtual_device_capture_size(), 4u * 5);
  got = reinterpret_cast<const int16_t*>(virtual_device_capture_data());
  const int16_t expect[5] = {1, 2, 3, 1, 2};
  for (int f = 0; f < 5; ++f) EXPECT_EQ(got[2 * f], expect[f]);
}

TEST_F(VirtualDevice, OpenCanBeMadeToFailAndStartNeedsAnOpenDeviceAndARing) {
  EXPECT_EQ(dev.start_loop(ring.data(), 40), 0);  // not open
  virtual_device_set_fail_open(1);
  EXPECT_EQ(dev.open(44100), 0);
  install_memory_files();
  audio_device_override(&audio_device_virtual);
  EXPECT_EQ(xm_audio_open(44100, 0), 0);  // as with no sound card
  virtual_device_set_fail_open(0);
  EXPECT_EQ(xm_audio_open(44100, 0), 1);
  xm_audio_close();
  audio_device_override(nullptr);
  ASSERT_EQ(dev.open(44100), 1);
  EXPECT_EQ(dev.start_loop(nullptr, 40), 0);
  EXPECT_EQ(dev.start_loop(ring.data(), 3), 0);  // less than a frame
  EXPECT_FALSE(virtual_device_looping());
}

}  // namespace
