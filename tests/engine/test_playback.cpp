// test_playback.cpp — xm_play / xm_stop, the block renderer, the streaming
// thread and the position queries, through the virtual device on a manual
// clock. Two kinds of module: the writer's tune (real sound) and a "probe"
// module whose tick handler stands in for the sequencer, so that what the
// renderer did (ticks, the device's state at each tick, rows per block) can
// be checked against arithmetic done here.
#include <cstring>

#include "device/session.h"
#include "replay/player.h"
#include "test_playback_fixture.h"
#include "test_player.h"

using namespace xmplayer;

using namespace playback_test;

namespace {

// ---- the probe module: its tick handler counts ticks and plays one row per
// 6 ticks, 64 rows per order, without patterns ----
std::atomic<int32_t> probe_ticks{0};
std::atomic<int32_t> probe_ticks_looping{0};  // ticks run while the device already looped the ring

void probe_tick(XmModule* m) {
  const int32_t t = probe_ticks.fetch_add(1);
  if (virtual_device_looping()) probe_ticks_looping.fetch_add(1);
  m->clock.row = (t / 6) % 64;
  m->clock.order = t / (6 * 64);
}

struct Probe {
  TestPlayer player;
  XmModule* module = nullptr;
  Probe() {
    player.song->num_channels = 4;
    player.song->default_speed = 6;
    player.song->default_bpm = 125;
    player.song->default_global_volume = 64;
    player.song->song_length = 1;
    module = player.get();
    module->tick_handler = probe_tick;
    probe_ticks = 0;
    probe_ticks_looping = 0;
  }
  ~Probe() { xm_stop(module); }
};

// Row of the probe at the end of block k: the tick holding the block's last
// frame, 882 frames per tick at BPM 125.
int32_t probe_row_at_end_of(int64_t k) { return static_cast<int32_t>(((BLOCK * (k + 1) - 1) / 882 / 6) % 64); }

using Playback = VirtualDeviceTest;

TEST_F(Playback, PreRenderRunsTheTickHandlerFirstAndFillsTheRingBeforeTheDeviceStarts) {
  Probe p;
  ASSERT_EQ(xm_play(p.module), 1);
  // 88400 frames at 882 per tick: 101 ticks, all of them before start_loop;
  // the 101st has 682 frames left for the first block the thread renders.
  EXPECT_EQ(probe_ticks.load(), 101);
  EXPECT_EQ(probe_ticks_looping.load(), 0);
  EXPECT_EQ(p.module->clock.frames_left, 101 * 882 - RING);
  EXPECT_EQ(fill_block(), 0);
  EXPECT_EQ(play_block(), 0);
  EXPECT_TRUE(virtual_device_looping());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mix_buffer()) % 16, 0u);
  // Block 0 holds one full tick and 2 frames of the next: 19 + 0 ms.
  EXPECT_EQ(position_snapshots()[0].order, 0);
  EXPECT_EQ(position_snapshots()[0].row, 0);
  EXPECT_EQ(static_cast<int32_t>(position_snapshots()[0].time_ms), 19);  // a copy: the field is unaligned
  for (int k = 0; k < BLOCKS; ++k) ASSERT_EQ(position_snapshots()[k].row, probe_row_at_end_of(k)) << "block " << k;
}

TEST_F(Playback, TuneStartsAtOrderZeroRowZeroAndNineteenMilliseconds) {
  XmModule* m = load_xm_module(tune());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(xm_play(m), 1);
  EXPECT_EQ(xm_get_order(m), 0);
  EXPECT_EQ(xm_get_row(m), 0);
  EXPECT_EQ(xm_get_time_ms(m), 19);
  // 6 ticks of 882 frames per row: block 6 (frames 5304..6187) is in row 1.
  ASSERT_TRUE(advance(6 * BLOCK));
  EXPECT_EQ(xm_get_row(m), 1);
  EXPECT_EQ(xm_get_order(m), 0);
  xm_free(m);
}

TEST_F(Playback, QueriesReportTheAudibleBlockNotTheRenderedOne) {
  Probe p;
  ASSERT_EQ(xm_play(p.module), 1);
  XmModule* any = p.module;
  for (int64_t k : {1, 5, 37, 99, 100, 163, 250}) {
    const int64_t target = k * BLOCK + 17;  // a little into block k
    ASSERT_TRUE(advance(static_cast<uint32_t>(target - static_cast<int64_t>(virtual_device_frames_played()))));
    EXPECT_EQ(play_block(), k % BLOCKS);
    EXPECT_EQ(fill_block(), k % BLOCKS);
    EXPECT_EQ(xm_get_row(any), probe_row_at_end_of(k)) << "block " << k;
    EXPECT_EQ(xm_get_row(p.module), probe_row_at_end_of(k));
    EXPECT_EQ(xm_get_order(any), static_cast<int32_t>((BLOCK * (k + 1) - 1) / 882 / (6 * 64)));
    EXPECT_EQ(xm_get_row(nullptr), 0);
    EXPECT_EQ(xm_get_order(nullptr), 0);
    EXPECT_EQ(xm_get_time_ms(nullptr), 0);
  }
  // One render per block played, none ahead: the renderer stays a ring ahead.
  EXPECT_EQ(p.module->clock.frames_left,
            static_cast<int32_t>(((250 + BLOCKS) * BLOCK + 881) / 882 * 882 - (250 + BLOCKS) * BLOCK));
}

TEST_F(Playback, QueriesOutsidePlaybackAreZero) {
  Probe p;
  EXPECT_EQ(xm_get_order(p.module), 0);
  EXPECT_EQ(xm_get_row(p.module), 0);
  EXPECT_EQ(xm_get_time_ms(p.module), 0);
  ASSERT_EQ(xm_play(p.module), 1);
  ASSERT_TRUE(advance(20 * BLOCK));
  EXPECT_GT(xm_get_time_ms(p.module), 0);
  ASSERT_EQ(xm_stop(p.module), 1);
  EXPECT_EQ(xm_get_order(p.module), 0);
  EXPECT_EQ(xm_get_row(p.module), 0);
  EXPECT_EQ(xm_get_time_ms(p.module), 0);
}

TEST_F(Playback, NullModuleIsRefusedAndLeavesPlaybackAlone) {
  Probe p;
  EXPECT_EQ(xm_play(nullptr), 0);
  EXPECT_EQ(xm_stop(nullptr), 0);
  ASSERT_EQ(xm_play(p.module), 1);
  EXPECT_EQ(xm_play(nullptr), 0);
  EXPECT_EQ(xm_stop(nullptr), 0);
  EXPECT_EQ(session.thread_idle.load(), 0);
  EXPECT_TRUE(virtual_device_looping());
  ASSERT_TRUE(advance(3 * BLOCK));
  EXPECT_EQ(play_block(), 3);
}

TEST_F(Playback, StopEndsTheThreadSilencesTheDeviceAndReleasesEverything) {
  Probe p;
  ASSERT_EQ(xm_play(p.module), 1);
  ASSERT_TRUE(advance(2 * BLOCK));
  // Another module's stop leaves the playback alone; the module's own ends it.
  XmModule* other = load_xm_module(tune());
  ASSERT_EQ(xm_stop(other), 1);
  EXPECT_EQ(session.playing, p.module);
  xm_free(other);
  ASSERT_EQ(xm_stop(p.module), 1);
  EXPECT_EQ(session.thread_idle.load(), 1);
  EXPECT_FALSE(virtual_device_looping());
  EXPECT_EQ(session.playing, nullptr);
  EXPECT_EQ(p.module->renderer, nullptr);
  EXPECT_EQ(xm_stop(p.module), 1);  // a second stop releases nothing twice
}

TEST_F(Playback, StopRightAfterPlayWaitsForTheNewThread) {
  Probe p;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(xm_play(p.module), 1);
    ASSERT_EQ(xm_stop(p.module), 1);
    ASSERT_EQ(session.thread_idle.load(), 1);
    ASSERT_EQ(session.render_busy.load(), 0);
    ASSERT_FALSE(virtual_device_looping());
    ASSERT_EQ(p.module->renderer, nullptr);
  }
}

TEST_F(Playback, PlayStopPlayStartsFreshAndKeepsNothingOfTheFirstPlayback) {
  XmModule* m = load_xm_module(tune());
  ASSERT_NE(m, nullptr);
  const int32_t frames = 3 * RING / 2;
  const std::vector<int16_t> expected = offline(m, frames);
  ASSERT_TRUE(has_sound(expected));

  ASSERT_EQ(xm_play(m), 1);
  ASSERT_TRUE(advance(150 * BLOCK + 300));  // voices busy, mid-song
  ASSERT_EQ(xm_stop(m), 1);

  ASSERT_TRUE(virtual_device_capture_begin(static_cast<size_t>(frames) * 4));
  ASSERT_EQ(xm_play(m), 1);
  EXPECT_EQ(fill_block(), 0);
  EXPECT_EQ(play_block(), 0);
  EXPECT_EQ(virtual_device_frames_played(), 0u);
  EXPECT_EQ(xm_get_time_ms(m), 19);
  for (int32_t played = 0; played < frames; played += 1500) ASSERT_TRUE(advance(1500));
  EXPECT_EQ(xm_get_row(m), position_snapshots()[play_block()].row);
  ASSERT_EQ(xm_stop(m), 1);
  ASSERT_GE(virtual_device_capture_size(), static_cast<size_t>(frames) * 4);
  EXPECT_EQ(std::memcmp(virtual_device_capture_data(), expected.data(), static_cast<size_t>(frames) * 4), 0);
  xm_free(m);
}

TEST_F(Playback, DevicePlaysExactlyTheOfflineStream) {
  XmModule* m = load_xm_module(tune());
  ASSERT_NE(m, nullptr);
  const int32_t frames = 2 * RING + 12345;
  ASSERT_TRUE(virtual_device_capture_begin(static_cast<size_t>(frames) * 4));
  ASSERT_EQ(xm_play(m), 1);
  // Irregular steps, from a few frames to several blocks at once.
  uint32_t step = 7;
  for (int64_t played = 0; played < frames; played += step) {
    step = (step * 7919 + 13) % 4000 + 1;
    ASSERT_TRUE(advance(step));
  }
  ASSERT_EQ(xm_stop(m), 1);
  const std::vector<int16_t> expected = offline(m, frames);
  ASSERT_TRUE(has_sound(expected));
  ASSERT_GE(virtual_device_capture_size(), static_cast<size_t>(frames) * 4);
  EXPECT_EQ(std::memcmp(virtual_device_capture_data(), expected.data(), static_cast<size_t>(frames) * 4), 0);
  xm_free(m);
}

TEST_F(Playback, ByteCounterWrapDoesNotMoveTheBlockMapping) {
  XmModule* m = load_xm_module(tune());
  ASSERT_NE(m, nullptr);
  // The counter passes 2^32 in the middle of block 2.
  virtual_device_set_counter_origin(0u - static_cast<uint32_t>(2 * BLOCK * 4 + 1000));
  const int32_t frames = RING + 20 * BLOCK;
  ASSERT_TRUE(virtual_device_capture_begin(static_cast<size_t>(frames) * 4));
  ASSERT_EQ(xm_play(m), 1);
  EXPECT_EQ(xm_get_time_ms(m), 19);
  for (int32_t k = 1; k * BLOCK <= frames; ++k) {
    ASSERT_TRUE(advance(BLOCK));
    ASSERT_EQ(play_block(), k % BLOCKS) << "after block " << k;
    ASSERT_EQ(fill_block(), k % BLOCKS);
  }
  ASSERT_EQ(xm_stop(m), 1);
  const std::vector<int16_t> expected = offline(m, frames);
  ASSERT_GE(virtual_device_capture_size(), static_cast<size_t>(frames) * 4);
  EXPECT_EQ(std::memcmp(virtual_device_capture_data(), expected.data(), static_cast<size_t>(frames) * 4), 0);
  xm_free(m);
}

TEST_F(Playback, BlockMappingHoldsPastTwoToTheThirtyTwoBytesPlayed) {
  // 6.8 hours at 44100 Hz: the counter of a device that started at 0 wraps
  // when 2^30 frames have played, and 2^30 is no multiple of the ring.
  Probe p;
  ASSERT_EQ(xm_play(p.module), 1);
  ASSERT_TRUE(advance((1u << 30) - 3 * BLOCK - 100));
  for (int i = 0; i < 8; ++i) {
    const uint64_t total = virtual_device_frames_played();
    ASSERT_EQ(play_block(), static_cast<int32_t>((total % RING) / BLOCK)) << "at frame " << total;
    ASSERT_EQ(fill_block(), play_block());
    ASSERT_TRUE(advance(BLOCK));
  }
  EXPECT_GT(virtual_device_frames_played(), 1ull << 30);
}

TEST_F(Playback, AfterAStallLongerThanTheRingTheThreadCatchesUpWithTheDevice) {
  Probe p;
  ASSERT_EQ(xm_play(p.module), 1);
  ASSERT_TRUE(advance(10 * BLOCK));
  const int32_t ticks = probe_ticks.load();
  // The thread misses 2.5 ring lengths; the device repeats stale blocks.
  ASSERT_TRUE(advance(250 * BLOCK + 100));
  EXPECT_EQ(play_block(), 60);
  EXPECT_EQ(fill_block(), 60);
  // It rendered blocks 10..59 once each, not the 250 blocks that passed.
  EXPECT_LT(probe_ticks.load() - ticks, 52);
  ASSERT_TRUE(advance(BLOCK));
  EXPECT_EQ(play_block(), 61);
}

TEST_F(Playback, FreeWhilePlayingStopsFirst) {
  XmModule* m = load_xm_module(tune());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(xm_play(m), 1);
  ASSERT_TRUE(advance(5 * BLOCK));
  ASSERT_EQ(xm_free(m), 1);
  EXPECT_EQ(session.thread_idle.load(), 1);
  EXPECT_FALSE(virtual_device_looping());
  EXPECT_EQ(session.playing, nullptr);
}

// ---- failures: nothing running, nothing allocated, and the next play works ----

void expect_nothing_left(void) {
  EXPECT_EQ(session.thread_idle.load(), 1);
  EXPECT_FALSE(virtual_device_looping());
  EXPECT_EQ(session.playing, nullptr);
}

TEST_F(Playback, FailedAllocationsOrThreadStartLeaveNothingBehind) {
  Probe p;
  for (long n = 1; n <= 5; ++n) {  // play start makes five allocations
    alloc_fail_after(n);
    EXPECT_EQ(xm_play(p.module), 0) << "allocation " << n;
    alloc_fail_reset();
    expect_nothing_left();
    EXPECT_EQ(xm_get_row(p.module), 0);
  }
  playback_fail_thread_start_next(1);
  EXPECT_EQ(xm_play(p.module), 0);
  expect_nothing_left();
  ASSERT_EQ(xm_play(p.module), 1);
  ASSERT_TRUE(advance(BLOCK));
  EXPECT_EQ(play_block(), 1);
}

TEST_F(Playback, NoOpenDeviceRefusesToPlay) {
  Probe p;
  xm_audio_close();
  EXPECT_EQ(xm_play(p.module), 0);
  expect_nothing_left();
}

int refusing_open(int32_t) { return 1; }
int refusing_start(const int16_t*, uint32_t) { return 0; }
uint32_t refusing_position(void) { return 0; }
void refusing_nothing(void) {}
const AudioDeviceOps refusing_device = {"refuses-ring",   refusing_open,    refusing_start, refusing_position,
                                        refusing_nothing, refusing_nothing, nullptr};

TEST_F(Playback, DeviceThatRefusesTheRingRefusesPlay) {
  Probe p;
  audio_device_override(&refusing_device);
  ASSERT_EQ(xm_audio_open(44100, 0), 1);
  EXPECT_EQ(xm_play(p.module), 0);
  expect_nothing_left();
}

}  // namespace
