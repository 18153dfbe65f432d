// test_xmplay_control.cpp — what xmplay's keys do to a module playing on the
// (virtual, manually clocked) device, compared with what it captured: a
// pause and resume goes on at the very frame, with nothing lost or played
// twice; a mute reaches the sound from the block being played, exactly the
// library's offline render with that channel muted; a seek lands where the
// library's seek lands.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "song_control.h"
#include "test_playback_fixture.h"

using namespace playback_test;

namespace {

// The library's offline render from song frame `from`, `muted` channels muted.
std::vector<int16_t> render_from(XmModule* m, int64_t from, int32_t frames, uint64_t muted) {
  for (int32_t c = 0; c < 4; ++c) xm_set_channel_mute(m, c, static_cast<int32_t>(muted >> c & 1));
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  const bool ok =
      xm_render_begin(m, 44100) && (from == 0 || xm_seek_frame(m, from)) && xm_render(m, pcm.data(), frames) == frames;
  xm_render_end(m);
  for (int32_t c = 0; c < 4; ++c) xm_set_channel_mute(m, c, 0);
  return ok ? pcm : std::vector<int16_t>{};
}

class SongControl : public VirtualDeviceTest {
 protected:
  void SetUp() override {
    VirtualDeviceTest::SetUp();
    module = load_xm_module(tune());
    reference = load_xm_module(tune());  // the offline renders: a module of their own
    ASSERT_NE(module, nullptr);
    ASSERT_NE(reference, nullptr);
    s.module = module;
    s.channels = 4;
    s.block = xm_block_frames(44100);
    ASSERT_EQ(s.block, BLOCK);
    ASSERT_TRUE(virtual_device_capture_begin(size_t{4} << 20));
  }
  void TearDown() override {
    xm_free(module);
    xm_free(reference);
    VirtualDeviceTest::TearDown();
  }
  // The captured frames [from, from + frames) against `expected`.
  void expect_captured(size_t from, const std::vector<int16_t>& expected, const char* what) {
    ASSERT_GE(virtual_device_capture_size(), (from + expected.size() / 2) * 4) << what;
    EXPECT_EQ(std::memcmp(virtual_device_capture_data() + from * 4, expected.data(), expected.size() * 2), 0) << what;
  }
  XmModule* module = nullptr;
  XmModule* reference = nullptr;
  Song s;
};

TEST_F(SongControl, PauseAndResumeGoOnAtTheSameFrame) {
  ASSERT_EQ(song_start_at(s, 0, 0), Start::ok);
  ASSERT_TRUE(advance(4 * BLOCK));
  EXPECT_EQ(s.position(), 4 * BLOCK);
  song_pause(s);
  EXPECT_TRUE(s.paused);
  EXPECT_EQ(s.paused_at, 4 * BLOCK);
  EXPECT_FALSE(virtual_device_looping());  // silence: the device plays nothing
  EXPECT_EQ(s.position(), 4 * BLOCK);
  ASSERT_EQ(song_start_at(s, 0, s.paused_at), Start::ok);
  ASSERT_TRUE(advance(6 * BLOCK));
  EXPECT_EQ(s.position(), 10 * BLOCK);
  // Captured: the song's first ten blocks without a gap or a repeat.
  expect_captured(0, render_from(reference, 0, 10 * BLOCK, 0), "pause and resume");
}

TEST_F(SongControl, MuteReachesTheBlockBeingPlayedAndSeekLandsOnTheLibrarysFrame) {
  ASSERT_EQ(song_start_at(s, 0, 0), Start::ok);
  ASSERT_TRUE(advance(3 * BLOCK + 300));
  // Channel 2 muted: the device goes on from the start of block 3, muted.
  song_apply_mutes(s, 0b10);
  ASSERT_TRUE(song_seek_playing(s, s.position()));
  EXPECT_EQ(s.base, 3 * BLOCK);
  ASSERT_TRUE(advance(4 * BLOCK));
  expect_captured(0, render_from(reference, 0, 3 * BLOCK + 300, 0), "before the mute");
  expect_captured(3 * BLOCK + 300, render_from(reference, 3 * BLOCK, 4 * BLOCK, 0b10), "muted");
  // 1.5 s forward: from the block holding that frame, still muted.
  bool finished = false;
  const int64_t target = s.position() + 66150;
  ASSERT_TRUE(song_seek_to(s, target, finished));
  EXPECT_FALSE(finished);
  EXPECT_EQ(s.base, target - target % BLOCK);
  ASSERT_TRUE(advance(2 * BLOCK));
  expect_captured(7 * BLOCK + 300, render_from(reference, s.base, 2 * BLOCK, 0b10), "after the seek");
  // A start at an order: its first frame, as the library finds it.
  ASSERT_EQ(song_start_at(s, 0, 0, 1), Start::ok);
  EXPECT_EQ(song_start_at(s, 0, 0, 200), Start::no_order);
}

TEST(DisplayQueries, PatternsCellsNamesAndLevelsOfTheAudibleBlock) {
  install_memory_files();
  xmw::Module tuned = tune();
  tuned.instruments[1].name = "square";
  tuned.instruments[1].samples[0].name = "wave";
  XmModule* m = load_xm_module(tuned);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(xm_order_pattern(m, 0), 0);
  EXPECT_EQ(xm_order_pattern(m, 1), 1);
  EXPECT_EQ(xm_order_pattern(m, 3), -1);
  EXPECT_EQ(xm_order_pattern(m, -1), -1);
  EXPECT_EQ(xm_pattern_rows(m, 0), 16);
  EXPECT_EQ(xm_pattern_rows(m, 2), 0);
  XmCell cell{};
  ASSERT_EQ(xm_get_cell(m, 0, 0, 1, &cell), 1);
  EXPECT_EQ(cell.note, xmw::note_number("C-3"));
  EXPECT_EQ(cell.instrument, 2);
  ASSERT_EQ(xm_get_cell(m, 0, 1, 0, &cell), 1);
  EXPECT_EQ(cell.effect, 4);
  EXPECT_EQ(cell.param, 0x43);
  struct Where {
    int32_t pattern, row, channel;
  };
  for (const Where& w : {Where{0, 16, 0}, Where{0, 0, 4}, Where{5, 0, 0}, Where{0, -1, 0}})
    EXPECT_EQ(xm_get_cell(m, w.pattern, w.row, w.channel, &cell), 0) << w.pattern << " " << w.row << " " << w.channel;
  char name[23];
  ASSERT_EQ(xm_instrument_name(m, 1, name), 1);
  EXPECT_STREQ(name, "square");
  EXPECT_EQ(xm_instrument_samples(m, 1), 1);
  ASSERT_EQ(xm_sample_name(m, 1, 0, name), 1);
  EXPECT_STREQ(name, "wave");
  EXPECT_EQ(xm_sample_name(m, 1, 1, name), 0);
  EXPECT_EQ(xm_instrument_name(m, 2, name), 0);
  // Levels: the audible block's, 0 without a render.
  uint8_t levels[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(xm_get_channel_levels(m, levels, 6), 4);
  for (uint8_t l : levels) EXPECT_EQ(l, 0);
  ASSERT_TRUE(xm_render_begin(m, 44100));
  std::vector<int16_t> pcm(2 * 2000);
  ASSERT_EQ(xm_render(m, pcm.data(), 2000), 2000);
  xm_get_channel_levels(m, levels, 6);
  EXPECT_GT(levels[0], 0);  // the saw
  EXPECT_GT(levels[1], 0);
  EXPECT_EQ(levels[2], 0);
  EXPECT_EQ(levels[4], 0);
  xm_render_end(m);
  xm_get_channel_levels(m, levels, 6);
  EXPECT_EQ(levels[0], 0);
  xm_free(m);
}

}  // namespace
