// test_concurrency.cpp — the application thread against the streaming
// thread: xm_stop and xm_free while a block is being rendered, xm_play a
// hundred times on the same device, and the position queries from a third
// thread during playback and restarts. Meant for the thread-sanitizer build
// (XM_TSAN=ON), where any data race is a report; in every build each case
// also checks that nothing is left running or allocated.
#include <cstring>
#include <thread>

#include "device/session.h"
#include "replay/clock.h"
#include "test_playback_fixture.h"

using namespace xmplayer;

using namespace playback_test;

namespace {

// The virtual device on its steady clock: the streaming thread polls and
// renders in real time, as with a sound card.
class RealTimeDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    install_memory_files();
    virtual_device_restore_defaults();
    audio_device_override(&audio_device_virtual);
    ASSERT_EQ(xm_audio_open(44100, 0), 1);
  }
  void TearDown() override {
    if (session.playing) xm_stop(session.playing);
    xm_audio_close();
    audio_device_override(nullptr);
    virtual_device_restore_defaults();
  }
};

void expect_nothing_running(void) {
  EXPECT_EQ(session.thread_idle.load(), 1);
  EXPECT_EQ(session.render_busy.load(), 0);
  EXPECT_FALSE(virtual_device_looping());
  EXPECT_EQ(session.playing, nullptr);
}

// Waits until the streaming thread is inside a render (true), or has
// finished the catch-up to `block` without being seen in one (false).
bool wait_for_render(int32_t block) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!session.render_busy.load()) {
    if (play_block() == block || std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}

using StopWhileRendering = VirtualDeviceTest;

// A tick that takes its time (the sequencer, then 300 us of sleep), so that
// a catch-up of many blocks lasts long enough for the application thread to
// meet it: the streaming thread runs at a raised priority and can otherwise
// render 95 blocks before a thread that shares its processor runs again.
std::atomic<int> slow_ticks{0};
void slow_tick(XmModule* m) {
  run_tick(m);
  if (slow_ticks.load()) std::this_thread::sleep_for(std::chrono::microseconds(300));
}

TEST_F(StopWhileRendering, StopAndFreeWaitForTheBlockAndEndTheThread) {
  const long live = alloc_live();
  // At least 40 rounds, then on until 10 stops have met a render: a loaded
  // machine (or Wine) may take the application thread away for a whole
  // catch-up, so a fixed count of rounds would make the figure luck.
  int caught_inside = 0, rounds = 0;
  for (int i = 0; i < 400 && (i < 40 || caught_inside < 10); ++i, ++rounds) {
    XmModule* m = load_xm_module(tune());
    ASSERT_NE(m, nullptr);
    m->tick_handler = slow_tick;
    slow_ticks = 0;  // a quick pre-render
    ASSERT_EQ(xm_play(m), 1);
    slow_ticks = 1;
    // 95 blocks to catch up: the thread renders for a while.
    virtual_device_advance(95 * BLOCK);
    if (i % 2 == 0) {
      if (wait_for_render(95)) ++caught_inside;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(137 * (i % 7)));
    }
    if (i % 4 < 2) {
      ASSERT_EQ(xm_free(m), 1);  // stops first, then releases
    } else {
      ASSERT_EQ(xm_stop(m), 1);
      expect_nothing_running();
      ASSERT_EQ(xm_free(m), 1);
    }
    expect_nothing_running();
    ASSERT_EQ(alloc_live(), live) << "round " << i;
  }
  std::printf("stops inside a render: %d of %d\n", caught_inside, (rounds + 1) / 2);
  EXPECT_GE(caught_inside, 10) << "too few stops fell inside a render";
}

using PlayRepeatedly = RealTimeDevice;

// A second module: the tune at another tempo and speed.
XmModule* load_some_other(void) {
  xmw::Module w = tune();
  w.bpm = 150;
  w.speed = 3;
  return load_xm_module(w);
}

TEST_F(PlayRepeatedly, AHundredStartsOnTheSameDeviceThenItPlaysTheStream) {
  XmModule* a = load_xm_module(tune());
  XmModule* b = load_some_other();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const long live = alloc_live();
  for (int i = 0; i < 100; ++i) {
    XmModule* m = (i % 3 == 2) ? b : a;
    ASSERT_EQ(xm_play(m), 1) << "start " << i;
    // Every start begins at the first block, whatever played before.
    EXPECT_EQ(xm_get_order(m), 0);
    EXPECT_EQ(xm_get_row(m), 0);
    if (i % 10 == 9) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let it render
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 5)));
    }
  }
  EXPECT_EQ(session.thread_idle.load(), 0);
  EXPECT_TRUE(virtual_device_looping());
  ASSERT_EQ(xm_stop(a), 1);
  expect_nothing_running();
  EXPECT_EQ(alloc_live(), live);

  // After all that, a start plays exactly the offline stream in real time.
  const int32_t frames = 44100 / 3;
  const std::vector<int16_t> expected = offline(a, frames);
  ASSERT_TRUE(has_sound(expected));
  ASSERT_TRUE(virtual_device_capture_begin(static_cast<size_t>(frames) * 4));
  ASSERT_EQ(xm_play(a), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (virtual_device_capture_size() < static_cast<size_t>(frames) * 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(xm_stop(a), 1);
  ASSERT_GE(virtual_device_capture_size(), static_cast<size_t>(frames) * 4);
  EXPECT_EQ(std::memcmp(virtual_device_capture_data(), expected.data(), static_cast<size_t>(frames) * 4), 0);
  xm_free(a);
  xm_free(b);
}

using QueriesFromAnotherThread = RealTimeDevice;

TEST_F(QueriesFromAnotherThread, SeeOnlyPositionsOfTheSongWhilePlayingAndRestarting) {
  XmModule* m = load_xm_module(tune());
  ASSERT_NE(m, nullptr);
  XmModule* handle = m;  // the queries may come from any thread while the module exists

  std::atomic<int> phase{0};  // 0: one playback, time must not go back; 1: restarts; 2: done
  std::atomic<long> queries{0}, went_back{0}, out_of_song{0};
  std::atomic<int32_t> latest_time{0};
  std::thread reader([&] {
    int32_t last = 0;
    while (phase.load() < 2) {
      const int32_t order = xm_get_order(handle);
      const int32_t row = xm_get_row(handle);
      const int32_t time = xm_get_time_ms(handle);
      // The tune: orders 0..2, patterns of 16 and 8 rows, a few seconds.
      if (order < 0 || order > 2 || row < 0 || row > 15 || time < 0 || time > 600000) out_of_song.fetch_add(1);
      if (phase.load() == 0) {
        if (time < last) went_back.fetch_add(1);
        last = time;
      }
      latest_time.store(time);
      queries.fetch_add(1);
    }
  });

  // EXPECT only from here to the join: the reader must be joined.
  EXPECT_EQ(xm_play(m), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const int32_t after_one = latest_time.load();
  phase = 1;
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(xm_play(m), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(7 * (i % 4)));
    if (i % 5 == 4) {
      EXPECT_EQ(xm_stop(m), 1);
    }
  }
  EXPECT_EQ(xm_stop(m), 1);  // while the reader still asks
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  phase = 2;
  reader.join();
  expect_nothing_running();
  EXPECT_GT(queries.load(), 1000);
  EXPECT_EQ(went_back.load(), 0);
  EXPECT_EQ(out_of_song.load(), 0);
  EXPECT_GT(after_one, 100) << "time went on during the first playback";
  EXPECT_EQ(xm_get_time_ms(handle), 0);  // stopped
  EXPECT_EQ(xm_free(m), 1);
}

}  // namespace
