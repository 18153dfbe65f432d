// test_platform_win32.cpp — the Windows platform layers: the streaming
// thread runs its body at THREAD_PRIORITY_TIME_CRITICAL and is joined, and
// the wave-out device keeps the looping-ring contract of the device layer
// (a byte count in whole frames that grows while the ring loops and goes
// back to 0 on reset). Without a wave-out device (Wine with no sound
// server) the device cases skip; scripts/windows-tests.sh runs this
// program again beside a PulseAudio null sink.
#include <gtest/gtest.h>

#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "device/audio_device.h"
#include "platform/thread.h"

using namespace xmplayer;

namespace {

struct PriorityProbe {
  std::atomic<int> priority{THREAD_PRIORITY_ERROR_RETURN};
  std::atomic<int> ran{0};
};

// The priority is raised before the body runs: its first look sees it.
void probe_body(void* arg) {
  PriorityProbe* probe = static_cast<PriorityProbe*>(arg);
  probe->priority.store(GetThreadPriority(GetCurrentThread()));
  Sleep(20);  // the join must wait for this
  probe->ran.store(1);
}

TEST(Win32Thread, RunsTheBodyAtTimeCriticalPriorityAndJoins) {
  PriorityProbe probe;
  PlatformThread thread{};
  ASSERT_EQ(platform_thread_start(&thread, probe_body, &probe), 1);
  EXPECT_EQ(thread.started, 1);
  EXPECT_EQ(platform_thread_start(&thread, probe_body, &probe), 0);  // already running
  platform_thread_join(&thread);
  EXPECT_EQ(probe.ran.load(), 1);  // the join waited for the body
  EXPECT_EQ(probe.priority.load(), THREAD_PRIORITY_TIME_CRITICAL);
  EXPECT_EQ(thread.started, 0);
  platform_thread_join(&thread);  // a second join does nothing
}

TEST(Win32Thread, SleepWaitsAtLeastTheTime) {
  const ULONGLONG before = GetTickCount64();
  platform_sleep_ms(50);
  // GetTickCount64 advances in steps of the system tick (up to ~16 ms).
  EXPECT_GE(GetTickCount64() - before, 50u - 16u);
  platform_sleep_ms(0);
  platform_sleep_ms(-5);
}

class WaveOut : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!audio_device_platform.open(44100)) GTEST_SKIP() << "no wave-out device (WAVE_MAPPER does not open here)";
  }
  void TearDown() override { audio_device_platform.close(); }
};

// Waits up to `ms` for the byte count to pass `bytes`; returns the count.
uint32_t wait_past(uint32_t bytes, int ms) {
  uint32_t now = audio_device_platform.position_bytes();
  for (int waited = 0; now <= bytes && waited < ms; waited += 5) {
    Sleep(5);
    now = audio_device_platform.position_bytes();
  }
  return now;
}

TEST_F(WaveOut, LoopsTheRingCountingWholeFramesAndResetsToZero) {
  EXPECT_STREQ(audio_device_platform.name, "winmm");
  EXPECT_EQ(audio_device_platform.position_bytes(), 0u);
  // A short ring (four 884-frame blocks, 80 ms): five seconds of waiting
  // must see the count run past several repetitions of it.
  std::vector<int16_t> ring(2 * 884 * 4, 0);
  const uint32_t ring_bytes = static_cast<uint32_t>(ring.size() * sizeof(int16_t));
  ASSERT_EQ(audio_device_platform.start_loop(ring.data(), ring_bytes), 1);
  const uint32_t looped = wait_past(3 * ring_bytes, 5000);
  EXPECT_GT(looped, 3 * ring_bytes) << "the header did not loop";
  EXPECT_EQ(looped % 4, 0u);

  audio_device_platform.reset();
  EXPECT_EQ(audio_device_platform.position_bytes(), 0u);
  Sleep(50);
  EXPECT_EQ(audio_device_platform.position_bytes(), 0u);  // stopped: no more counting

  // Still open after a reset: it loops a ring again, from 0.
  ASSERT_EQ(audio_device_platform.start_loop(ring.data(), ring_bytes), 1);
  EXPECT_GT(wait_past(0, 2000), 0u);
}

TEST_F(WaveOut, RefusesAnEmptyRingAndEverythingAfterClose) {
  int16_t frame[2] = {0, 0};
  EXPECT_EQ(audio_device_platform.start_loop(nullptr, 4), 0);
  EXPECT_EQ(audio_device_platform.start_loop(frame, 2), 0);  // less than a frame
  audio_device_platform.close();
  EXPECT_EQ(audio_device_platform.start_loop(frame, 4), 0);
  EXPECT_EQ(audio_device_platform.position_bytes(), 0u);
  audio_device_platform.close();  // twice is safe
}

}  // namespace

#else

TEST(WindowsPlatform, OnlyOnWindows) {
  GTEST_SKIP() << "the wave-out device and kernel32 threads exist on Windows only";
}

#endif
