// test_fault.cpp — fault injection over the whole player: loading real
// modules with the n-th allocation failing, for every n; play start, play
// with an end, offline render and the song-length dry run failing at each of
// their allocations (and at the thread start); a device that cannot open;
// and the streaming thread stalled inside a render, shorter and longer than
// the ring. Every failure must give 0 or null with its reason, leave nothing
// running and nothing allocated (alloc_live comes back), and leave the
// player able to go on.
#include <cstring>

#include "device/session.h"
#include "replay/player.h"
#include "replay/clock.h"
#include "test_playback_fixture.h"

using namespace xmplayer;

using namespace playback_test;

namespace {

void quiet_supplier(void*, int32_t, int32_t, int32_t, int32_t) {}

// Allocations that one successful load of "mem:KEY" makes.
long allocations_of_load(const std::string& path, XmSampleLoader supplier) {
  const long before = alloc_count();
  XmModule* m = xm_load(path.c_str(), supplier);
  if (!m) return -1;
  const long made = alloc_count() - before;
  xm_free(m);
  return made;
}

TEST(FaultInjection, EveryAllocationOfARealModuleLoadFailsCleanly) {
  XM_REQUIRE_SHARED_MODULES();
  install_memory_files();
  long points = 0;
  for (const std::string& file : shared_module_files()) {
    const std::string key = "fault-" + file;
    register_memory_file(key, read_file_bytes(shared_module_path(file)));
    const std::string path = "mem:" + key;
    for (XmSampleLoader supplier : {XmSampleLoader{nullptr}, XmSampleLoader{quiet_supplier}}) {
      SCOPED_TRACE(file + (supplier ? " (sample loader)" : ""));
      const long made = allocations_of_load(path, supplier);
      ASSERT_GT(made, 2) << xm_load_error_text(xm_load_error());
      const long live = alloc_live();
      for (long n = 1; n <= made; ++n) {
        alloc_fail_after(n);
        XmModule* m = xm_load(path.c_str(), supplier);
        alloc_fail_reset();
        ASSERT_EQ(m, nullptr) << "allocation " << n << " of " << made;
        ASSERT_EQ(xm_load_error(), XM_LOAD_OUT_OF_MEMORY) << "allocation " << n;
        ASSERT_STREQ(xm_load_error_text(xm_load_error()), "out of memory");
        ASSERT_EQ(alloc_live(), live) << "a failed load at allocation " << n << " left memory behind";
      }
      points += made;
      // One allocation more than that is the first that no load reaches.
      alloc_fail_after(made + 1);
      XmModule* m = xm_load(path.c_str(), supplier);
      alloc_fail_reset();
      ASSERT_NE(m, nullptr);
      xm_free(m);
      ASSERT_EQ(alloc_live(), live);
    }
    unregister_memory_file(key);
  }
  RecordProperty("allocation_failure_points", static_cast<int>(points));
  std::printf("allocation failure points tested in loads: %ld\n", points);
}

// ---- play start and its relatives ---------------------------------------------

using PlayFaults = VirtualDeviceTest;

void expect_nothing_running(const char* what) {
  EXPECT_EQ(session.thread_idle.load(), 1) << what;
  EXPECT_FALSE(virtual_device_looping()) << what;
  EXPECT_EQ(session.playing, nullptr) << what;
}

// A real module where there is one, else the writer's tune.
XmModule* load_some_module() {
  if (shared_modules_available()) return load_xm_bytes(read_file_bytes(shared_module_path("vor-mph.xm")));
  return load_xm_module(tune());
}

TEST_F(PlayFaults, EveryAllocationOfPlayStartAndItsRelativesFailsCleanly) {
  XmModule* m = load_some_module();
  ASSERT_NE(m, nullptr);
  struct Operation {
    const char* what;
    int64_t (*run)(XmModule*);
    bool plays;  // leaves a streaming thread running when it succeeds
  };
  const Operation operations[] = {
      {"xm_play", [](XmModule* x) -> int64_t { return xm_play(x); }, true},
      {"xm_play_frames", [](XmModule* x) -> int64_t { return xm_play_frames(x, 5 * 44100); }, true},
      {"xm_render_begin", [](XmModule* x) -> int64_t { return xm_render_begin(x, 48000); }, false},
      {"xm_song_frames", [](XmModule* x) -> int64_t { return xm_song_frames(x, 44100); }, false},
  };
  const long live = alloc_live();
  long points = 0;
  for (const Operation& op : operations) {
    const long before = alloc_count();
    const int64_t ok = op.run(m);
    const long made = alloc_count() - before;
    ASSERT_GT(ok, 0) << op.what;
    ASSERT_GT(made, 0) << op.what;
    xm_stop(m);
    ASSERT_EQ(alloc_live(), live) << op.what;
    std::vector<uint8_t> untouched(sizeof(XmModule));
    std::memcpy(untouched.data(), m, sizeof(XmModule));
    for (long n = 1; n <= made; ++n) {
      alloc_fail_after(n);
      const int64_t result = op.run(m);
      alloc_fail_reset();
      EXPECT_EQ(result, 0) << op.what << ", allocation " << n;
      expect_nothing_running(op.what);
      EXPECT_EQ(m->renderer, nullptr) << op.what;
      EXPECT_EQ(xm_get_row(m), 0);
      EXPECT_EQ(alloc_live(), live) << op.what << ", allocation " << n;
      if (!op.plays && std::string(op.what) == "xm_song_frames") {
        EXPECT_EQ(std::memcmp(untouched.data(), m, sizeof(XmModule)), 0) << "the dry run left the module changed";
      }
    }
    points += made;
  }
  // The thread start, for both ways of starting playback.
  for (int with_end = 0; with_end < 2; ++with_end) {
    playback_fail_thread_start_next(1);
    EXPECT_EQ(with_end ? xm_play_frames(m, 44100) : xm_play(m), 0);
    expect_nothing_running("thread start");
    EXPECT_EQ(xm_get_frames_played(m), 0);
    EXPECT_EQ(alloc_live(), live);
    ++points;
  }
  std::printf("allocation and thread-start failure points tested in playback: %ld\n", points);

  // And the player goes on: the device plays exactly the offline stream.
  const int32_t frames = RING + 5 * BLOCK;
  const std::vector<int16_t> expected = offline(m, frames);
  ASSERT_TRUE(has_sound(expected));
  ASSERT_TRUE(virtual_device_capture_begin(static_cast<size_t>(frames) * 4));
  ASSERT_EQ(xm_play(m), 1);
  for (int32_t played = 0; played < frames; played += 2000) ASSERT_TRUE(advance(2000));
  ASSERT_EQ(xm_free(m), 1);
  ASSERT_GE(virtual_device_capture_size(), static_cast<size_t>(frames) * 4);
  EXPECT_EQ(std::memcmp(virtual_device_capture_data(), expected.data(), static_cast<size_t>(frames) * 4), 0);
}

TEST_F(PlayFaults, AFailedStartStopsWhatPlayedBefore) {
  XmModule* a = load_xm_module(tune());
  XmModule* b = load_xm_module(tune());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(xm_play(a), 1);
  ASSERT_TRUE(advance(3 * BLOCK));
  alloc_fail_after(2);  // the ring of b's playback
  EXPECT_EQ(xm_play(b), 0);
  alloc_fail_reset();
  expect_nothing_running("second start");
  ASSERT_EQ(xm_play(b), 1);
  ASSERT_TRUE(advance(BLOCK));
  EXPECT_EQ(play_block(), 1);
  xm_free(a);  // a no longer plays: b goes on
  EXPECT_EQ(session.playing, b);
  xm_free(b);
  expect_nothing_running("free of the playing module");
}

TEST_F(PlayFaults, DeviceThatCannotOpenRefusesPlayAndTheNextOpenServes) {
  XmModule* m = load_xm_module(tune());
  ASSERT_NE(m, nullptr);
  xm_audio_close();
  virtual_device_set_fail_open(1);
  EXPECT_EQ(xm_audio_open(44100, 0), 0);
  EXPECT_EQ(xm_play(m), 0);
  EXPECT_EQ(xm_play_frames(m, 1000), 0);
  expect_nothing_running("no device");
  virtual_device_set_fail_open(0);
  ASSERT_EQ(xm_audio_open(44100, 0), 1);
  ASSERT_EQ(xm_play(m), 1);
  ASSERT_TRUE(advance(2 * BLOCK));
  EXPECT_EQ(play_block(), 2);
  xm_free(m);
}

// A device that fails while playing: xm_audio_failed says so from then on
// (before, never), the streaming thread stops rendering with the counter
// standing still, the position queries stay where the sound stopped, and
// xm_stop, a close and a new open bring the player back to playing.
TEST_F(PlayFaults, DeviceThatFailsWhilePlayingIsReportedUntilReopened) {
  XmModule* m = load_xm_module(tune());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(xm_audio_failed(), 0) << "open, nothing playing";
  ASSERT_EQ(xm_play(m), 1);
  ASSERT_TRUE(advance(5 * BLOCK));
  EXPECT_EQ(xm_audio_failed(), 0) << "playing";
  virtual_device_fail_playing();
  ASSERT_TRUE(settle());
  EXPECT_EQ(xm_audio_failed(), 1);
  const int32_t block = play_block();
  const int64_t frames = xm_get_frames_played(m);
  const int32_t time_ms = xm_get_time_ms(m);
  EXPECT_EQ(frames, 5 * BLOCK);
  virtual_device_advance(20 * BLOCK);  // a dead device's clock does not move
  ASSERT_TRUE(settle());
  EXPECT_EQ(play_block(), block);
  EXPECT_EQ(xm_get_frames_played(m), frames);
  EXPECT_EQ(xm_get_time_ms(m), time_ms);
  EXPECT_EQ(xm_audio_failed(), 1);

  ASSERT_EQ(xm_stop(m), 1);
  expect_nothing_running("stop after the failure");
  EXPECT_EQ(xm_audio_failed(), 0) << "nothing plays";
  xm_audio_close();
  EXPECT_EQ(xm_audio_failed(), 0) << "closed";
  virtual_device_restore_defaults();
  virtual_device_set_manual_clock(1);
  ASSERT_EQ(xm_audio_open(44100, 0), 1);
  ASSERT_EQ(xm_play(m), 1);
  ASSERT_TRUE(advance(2 * BLOCK));
  EXPECT_EQ(play_block(), 2);
  EXPECT_EQ(xm_audio_failed(), 0);
  xm_free(m);
}

// ---- stalls of the streaming thread --------------------------------------------
// The stall happens inside a render: the tick handler, on the streaming
// thread, moves the device's clock on by `stall_frames`, as if rendering that
// tick had taken that long while the device played on.

std::atomic<int32_t> ticks_run{0};
std::atomic<int32_t> stall_at_tick{-1};
std::atomic<uint32_t> stall_frames{0};

void stalling_tick(XmModule* m) {
  run_tick(m);
  if (ticks_run.fetch_add(1) == stall_at_tick.load()) virtual_device_advance(stall_frames.load());
}

using Stall = VirtualDeviceTest;

// Plays the tune with a stall of `stall` frames inside the 5th tick that the
// streaming thread runs (in its first catch-up of 10 blocks), then `after`
// more frames in steps of 10 blocks. Returns what the
// device played and the offline stream of the same module (long enough to
// compare with any shift up to four rings).
void play_with_stall(uint32_t stall, int32_t after, std::vector<int16_t>* played, std::vector<int16_t>* stream,
                     int32_t* stalled_at_frame) {
  XmModule* m = load_xm_module(tune());
  ASSERT_NE(m, nullptr);
  m->tick_handler = stalling_tick;
  stall_at_tick = -1;
  const int32_t total = static_cast<int32_t>(10 * BLOCK + stall + static_cast<uint32_t>(after));
  *stream = offline(m, total + 4 * RING);
  ASSERT_FALSE(stream->empty());

  ASSERT_TRUE(virtual_device_capture_begin(static_cast<size_t>(total) * 4));
  ticks_run = 0;
  ASSERT_EQ(xm_play(m), 1);
  stall_frames = stall;
  stall_at_tick = ticks_run.load() + 5;  // on the streaming thread, a few blocks in
  ASSERT_TRUE(advance(10 * BLOCK));
  ASSERT_GT(ticks_run.load(), stall_at_tick.load()) << "the stall has happened";
  *stalled_at_frame = 10 * BLOCK;
  ASSERT_TRUE(settle());
  const uint64_t device_after_stall = virtual_device_frames_played();
  ASSERT_EQ(device_after_stall, 10u * BLOCK + stall);
  // The thread has caught up with the block the device is in.
  EXPECT_EQ(play_block(), static_cast<int32_t>((device_after_stall % RING) / BLOCK));
  EXPECT_EQ(fill_block(), play_block());
  for (int32_t k = 0; k * 10 * BLOCK < after; ++k) ASSERT_TRUE(advance(10 * BLOCK));
  ASSERT_EQ(xm_free(m), 1);
  ASSERT_GE(virtual_device_capture_size(), static_cast<size_t>(total) * 4);
  const int16_t* got = reinterpret_cast<const int16_t*>(virtual_device_capture_data());
  played->assign(got, got + static_cast<size_t>(total) * 2);
}

TEST_F(Stall, ShorterThanTheRingKeepsTheSoundIntact) {
  std::vector<int16_t> played, stream;
  int32_t at = 0;
  // 90 blocks: the device plays on through blocks rendered a ring ahead.
  play_with_stall(90 * BLOCK + 321, 3 * RING, &played, &stream, &at);
  ASSERT_FALSE(played.empty());
  EXPECT_TRUE(has_sound(played));
  EXPECT_EQ(std::memcmp(played.data(), stream.data(), played.size() * 2), 0);
}

TEST_F(Stall, LongerThanTheRingCatchesUpWithTheDeviceAndGoesOn) {
  std::vector<int16_t> played, stream;
  int32_t at = 0;
  const uint32_t stall = 250 * BLOCK + 100;
  play_with_stall(stall, 3 * RING, &played, &stream, &at);
  ASSERT_FALSE(played.empty());
  // Before the stall the sound is the stream.
  EXPECT_EQ(std::memcmp(played.data(), stream.data(), static_cast<size_t>(at) * 4), 0);
  // Blocks the thread could not render in time were replayed stale; one ring
  // after the catch-up the device again plays the stream without a gap, late
  // by whole rings (the thread renders in step with the device's block).
  const size_t from = static_cast<size_t>(at) + stall + RING;
  const size_t count = played.size() / 2 - from;
  int matches = 0;
  int32_t late_rings = 0;
  for (int32_t k = 1; k <= 4 && static_cast<size_t>(k) * RING <= from; ++k) {
    if (std::memcmp(played.data() + from * 2, stream.data() + (from - static_cast<size_t>(k) * RING) * 2, count * 4) ==
        0) {
      ++matches;
      late_rings = k;
    }
  }
  EXPECT_EQ(matches, 1) << "the sound after the catch-up is the stream, late by whole rings";
  EXPECT_EQ(late_rings, 2);  // 250 blocks passed while 50 were rendered
}

}  // namespace
