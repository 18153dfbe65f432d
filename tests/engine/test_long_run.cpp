// test_long_run.cpp — what hours of playback bring: the device's 32-bit byte
// counter wraps (after 6.8 hours at 44100 Hz from zero). The virtual device's
// counter is started just below 2^32 so that the wrap falls a moment after
// play start: the sound, the block mapping, the position and the frames
// played must go on across it without a jump, on the manual clock at several
// origins and in real time on the steady clock. (The ten-hour soak is a
// benchmark: bench/bench_soak.cpp.)
#include <cstring>
#include <thread>

#include "test_playback_fixture.h"

using namespace playback_test;

namespace {

using CounterWrap = VirtualDeviceTest;

TEST_F(CounterWrap, StreamBlocksPositionAndFramesGoOnAtEveryOrigin) {
  XmModule* m = load_xm_module(tune());
  ASSERT_NE(m, nullptr);
  const int32_t frames = 3 * RING / 2;
  const std::vector<int16_t> expected = offline(m, frames);
  ASSERT_TRUE(has_sound(expected));
  // Origins that wrap at once, on an odd byte, inside a block, mid-ring.
  const uint32_t origins[] = {0xFFFFFFFCu, 0xFFFFFFFFu, 0u - static_cast<uint32_t>(3 * BLOCK * 4 + 2),
                              0u - static_cast<uint32_t>(RING * 4 / 2 + 1236)};
  for (uint32_t origin : origins) {
    SCOPED_TRACE(origin);
    virtual_device_set_counter_origin(origin);
    ASSERT_TRUE(virtual_device_capture_begin(static_cast<size_t>(frames) * 4));
    ASSERT_EQ(xm_play_frames(m, -1), 1);  // no end, but frames counted past 32 bits
    int32_t last_time = xm_get_time_ms(m);
    for (int64_t played = 0; played < frames;) {
      const uint32_t step = 700 + static_cast<uint32_t>(played % 613);
      ASSERT_TRUE(advance(step));
      played += step;
      ASSERT_EQ(xm_get_frames_played(m), played);
      ASSERT_EQ(play_block(), static_cast<int32_t>((played % RING) / BLOCK)) << "at frame " << played;
      ASSERT_EQ(fill_block(), play_block());
      const int32_t time = xm_get_time_ms(m);
      ASSERT_GE(time, last_time);
      ASSERT_LE(time - last_time, 3 * 20 + 20) << "a jump in the position at frame " << played;
      last_time = time;
    }
    ASSERT_EQ(xm_stop(m), 1);
    ASSERT_GE(virtual_device_capture_size(), static_cast<size_t>(frames) * 4);
    EXPECT_EQ(std::memcmp(virtual_device_capture_data(), expected.data(), static_cast<size_t>(frames) * 4), 0);
    virtual_device_capture_end();
  }
  xm_free(m);
}

TEST(CounterWrapRealTime, SoundAndPositionGoOnAcrossTheWrap) {
  install_memory_files();
  virtual_device_restore_defaults();
  audio_device_override(&audio_device_virtual);
  ASSERT_EQ(xm_audio_open(44100, 0), 1);
  XmModule* m = load_xm_module(tune());
  ASSERT_NE(m, nullptr);
  // Two and a half seconds, the wrap after a quarter of a second: the last
  // half second is what the streaming thread rendered after the wrap.
  const int32_t frames = 44100 * 5 / 2;
  const std::vector<int16_t> expected = offline(m, frames);
  virtual_device_set_counter_origin(0u - 4u * 11025u);
  ASSERT_TRUE(virtual_device_capture_begin(static_cast<size_t>(frames) * 4));
  ASSERT_EQ(xm_play_frames(m, -1), 1);
  int64_t last_frames = 0;
  int32_t last_time = 0;
  bool went_back = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (virtual_device_capture_size() < static_cast<size_t>(frames) * 4 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const int64_t played = xm_get_frames_played(m);
    const int32_t time = xm_get_time_ms(m);
    if (played < last_frames || time < last_time) went_back = true;
    last_frames = played;
    last_time = time;
  }
  EXPECT_FALSE(went_back) << "frames played or position went back";
  EXPECT_GE(last_frames, frames);
  EXPECT_GT(last_time, 500);
  ASSERT_EQ(xm_free(m), 1);
  ASSERT_GE(virtual_device_capture_size(), static_cast<size_t>(frames) * 4);
  EXPECT_EQ(std::memcmp(virtual_device_capture_data(), expected.data(), static_cast<size_t>(frames) * 4), 0);
  xm_audio_close();
  audio_device_override(nullptr);
  virtual_device_restore_defaults();
}

}  // namespace
