// test_xmplay_control.cpp — what xmplay's keys do to a module playing on the
// (virtual, manually clocked) device, compared with what it captured: a
// pause and resume goes on at the very frame, with nothing lost or played
// twice; a mute reaches the sound from the block being played, exactly the
// library's offline render with that channel muted; a seek lands where the
// library's seek lands; the reading key goes on from the block being played
// in the other reading (the library's render in that reading), keeping the
// mutes and the pause. The key table (what each key stands for) and what
// a key does through it: the digit keys' banks, the order and seek keys at
// the song's edges, the keys that wait while paused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "key_actions.h"
#include "song_control.h"
#include "test_playback_fixture.h"

using namespace playback_test;

namespace {

// The library's offline render from song frame `from`, `muted` channels
// muted, in `reading`.
std::vector<int16_t> render_from(XmModule* m, int64_t from, int32_t frames, uint64_t muted,
                                 int32_t reading = XM_READING_STANDARD) {
  for (int32_t c = 0; c < 4; ++c) xm_set_channel_mute(m, c, static_cast<int32_t>(muted >> c & 1));
  if (!xm_set_reading(m, reading)) return {};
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
  ::Song s;  // xmplay's song record (not xmplayer::Song)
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

TEST_F(SongControl, OrderSeekAndPauseKeysAtTheSongsEdges) {
  constexpr int32_t RATE = 44100;
  KeyState state;
  ASSERT_EQ(song_start_at(s, 0, 0), Start::ok);
  // Down, Down: the first frames of orders 1 and 2, from the start of their
  // blocks, the order heard following; Down on the last order: the song is
  // over.
  for (int32_t order = 1; order <= 2; ++order) {
    ASSERT_TRUE(advance(BLOCK));
    EXPECT_EQ(apply_key(KEY_ORDER_NEXT, s, state, RATE), KeyResult::go_on);
    const int64_t frame = xm_order_row_frame(module, order, 0);
    ASSERT_GT(frame, 0);
    EXPECT_EQ(s.base, frame - frame % BLOCK) << "order " << order;
    ASSERT_TRUE(advance(BLOCK));
    EXPECT_EQ(s.order(), order);
  }
  EXPECT_EQ(apply_key(KEY_ORDER_NEXT, s, state, RATE), KeyResult::song_over);
  // Up, Up: back to order 0; Up there: its first frame again (there is no
  // order -1).
  EXPECT_EQ(apply_key(KEY_ORDER_BACK, s, state, RATE), KeyResult::go_on);
  const int64_t order1 = xm_order_row_frame(module, 1, 0);
  EXPECT_EQ(s.base, order1 - order1 % BLOCK);
  ASSERT_TRUE(advance(BLOCK));
  EXPECT_EQ(apply_key(KEY_ORDER_BACK, s, state, RATE), KeyResult::go_on);
  EXPECT_EQ(s.base, 0);
  ASSERT_TRUE(advance(3 * BLOCK + 100));
  EXPECT_EQ(apply_key(KEY_ORDER_BACK, s, state, RATE), KeyResult::go_on);
  EXPECT_EQ(s.position(), 0);

  // Paused (at a block's start, so at once): the order keys wait, a seek
  // moves where play goes on (clamped to the first frame), and Space
  // resumes there.
  ASSERT_TRUE(advance(2 * BLOCK));
  EXPECT_EQ(apply_key(KEY_PAUSE, s, state, RATE), KeyResult::go_on);
  ASSERT_TRUE(s.paused);
  EXPECT_EQ(s.paused_at, 2 * BLOCK);
  EXPECT_EQ(apply_key(KEY_ORDER_NEXT, s, state, RATE), KeyResult::go_on);
  EXPECT_EQ(s.paused_at, 2 * BLOCK);
  EXPECT_EQ(apply_key(KEY_FORWARD, s, state, RATE), KeyResult::go_on);
  EXPECT_EQ(s.paused_at, 2 * BLOCK + 5 * RATE);
  EXPECT_EQ(apply_key(KEY_BACK_LONG, s, state, RATE), KeyResult::go_on);
  EXPECT_EQ(s.paused_at, 0);
  EXPECT_EQ(apply_key(KEY_FORWARD_LONG, s, state, RATE), KeyResult::go_on);
  EXPECT_EQ(s.paused_at, 30 * RATE);
  EXPECT_EQ(apply_key(KEY_BACK, s, state, RATE), KeyResult::go_on);
  EXPECT_EQ(s.paused_at, 25 * RATE);
  EXPECT_EQ(apply_key(KEY_PAUSE, s, state, RATE), KeyResult::go_on);
  EXPECT_FALSE(s.paused);
  EXPECT_EQ(s.base, 25 * RATE - 25 * RATE % BLOCK);

  // With an end 2 s in, Right (5 s) goes past it: the song is over.
  s.end = 2 * RATE;
  ASSERT_EQ(song_start_at(s, 0, 0), Start::ok);
  EXPECT_EQ(apply_key(KEY_FORWARD, s, state, RATE), KeyResult::song_over);
}

TEST_F(SongControl, ReadingKeyGoesOnFromTheBlockBeingPlayedKeepingMutesAndPause) {
  constexpr int32_t RATE = 44100;
  KeyState state;
#if !XM_FT2_READING
  // A build without that reading refuses the key and plays on as it was.
  ASSERT_EQ(song_start_at(s, 0, 0), Start::ok);
  ASSERT_TRUE(advance(3 * BLOCK + 300));
  EXPECT_EQ(apply_key(KEY_READING, s, state, RATE), KeyResult::reading_refused);
  EXPECT_FALSE(state.ft2);
  EXPECT_EQ(xm_get_reading(module), XM_READING_STANDARD);
  EXPECT_EQ(s.base, 3 * BLOCK);
  GTEST_SKIP() << "this build has no FT2 reading (XM_FT2_READING off)";
#endif
  state.muted = 0b10;  // channel 2 muted from the first block played
  song_measure(s, RATE);
  ASSERT_GT(s.song, 0);
  ASSERT_EQ(s.end, s.song);
  ASSERT_EQ(song_start_at(s, state.muted, 0), Start::ok);
  ASSERT_TRUE(advance(3 * BLOCK + 300));
  // f: the FT2 reading from the start of the block being played (row 0 of
  // order 0 starts at frame 0 in every reading), channel 2 still muted.
  EXPECT_EQ(apply_key(KEY_READING, s, state, RATE), KeyResult::reading_switched);
  EXPECT_TRUE(state.ft2);
  EXPECT_EQ(xm_get_reading(module), XM_READING_FT2);
  EXPECT_EQ(s.base, 3 * BLOCK);
  ASSERT_TRUE(advance(4 * BLOCK));
  expect_captured(0, render_from(reference, 0, 3 * BLOCK + 300, 0b10), "standard, before the key");
  expect_captured(3 * BLOCK + 300, render_from(reference, 3 * BLOCK, 4 * BLOCK, 0b10, XM_READING_FT2), "FT2");
  // The song measured again, in the FT2 reading.
  ASSERT_TRUE(xm_set_reading(reference, XM_READING_FT2));
  EXPECT_EQ(s.song, xm_song_frames(reference, RATE));
  EXPECT_EQ(s.end, s.song);

  // Paused (at a block's start): f switches back and play stays paused
  // where it stood (row 1 starts at the same frame in both readings);
  // Space goes on there in the standard reading.
  EXPECT_EQ(apply_key(KEY_PAUSE, s, state, RATE), KeyResult::go_on);
  ASSERT_TRUE(s.paused);
  EXPECT_EQ(s.paused_at, 7 * BLOCK);
  EXPECT_EQ(apply_key(KEY_READING, s, state, RATE), KeyResult::reading_switched);
  EXPECT_FALSE(state.ft2);
  EXPECT_EQ(xm_get_reading(module), XM_READING_STANDARD);
  EXPECT_TRUE(s.paused);
  EXPECT_EQ(s.paused_at, 7 * BLOCK);
  EXPECT_FALSE(virtual_device_looping());  // still silent
  EXPECT_EQ(apply_key(KEY_PAUSE, s, state, RATE), KeyResult::go_on);
  EXPECT_FALSE(s.paused);
  ASSERT_TRUE(advance(2 * BLOCK));
  expect_captured(7 * BLOCK + 300, render_from(reference, 7 * BLOCK, 2 * BLOCK, 0b10), "standard, after the pause");
  ASSERT_TRUE(xm_set_reading(reference, XM_READING_STANDARD));
  EXPECT_EQ(s.song, xm_song_frames(reference, RATE));
}

TEST(SongMeasure, TheEndIsTheLimitOrThePassesWhicheverComesFirst) {
  install_memory_files();
  XmModule* m = load_xm_module(tune());
  ASSERT_NE(m, nullptr);
  const int64_t song = xm_song_frames(m, 44100);
  ASSERT_GT(song, 0);
  struct Case {
    int64_t limit;
    int32_t repeat;
    int64_t end;
  };
  const Case cases[] = {
      {-1, 1, song},       {-1, 3, 3 * song},       {-1, 0, -1}, {1000, 1, 1000}, {1000, 0, 1000},
      {song + 1, 1, song}, {5 * song, 2, 2 * song},
  };
  for (const Case& c : cases) {
    ::Song s;
    s.module = m;
    s.limit = c.limit;
    s.repeat = c.repeat;
    song_measure(s, 44100);
    EXPECT_EQ(s.song, song);
    EXPECT_EQ(s.end, c.end) << c.limit << " x" << c.repeat;
  }
  xm_free(m);
}

TEST(KeyActions, DigitKeysMuteTheirBanksChannelsAndTheLoopKeysAreHandedBack) {
  install_memory_files();
  xmw::Module wide;
  wide.channels = 12;  // two banks: channels 1..10 and 11..12
  wide.patterns = {xmw::empty_pattern(12, 4)};
  wide.orders = {0};
  XmModule* m = load_xm_module(wide);
  ASSERT_NE(m, nullptr);
  ::Song s;  // xmplay's song record (not xmplayer::Song)
  s.module = m;
  s.channels = 12;
  KeyState state;
  const auto press = [&](TerminalKey key) { return apply_key(key, s, state, 44100); };
  const auto digit = [](int n) { return static_cast<TerminalKey>(KEY_CHANNEL_1 + (n + 9) % 10); };  // 1..9, 0

  EXPECT_EQ(press(digit(2)), KeyResult::go_on);
  EXPECT_EQ(state.muted, uint64_t{1} << 1);
  EXPECT_EQ(xm_get_channel_mute(m, 1), 1);
  EXPECT_EQ(press(KEY_BANK), KeyResult::go_on);
  EXPECT_EQ(state.bank, 1);
  press(digit(1));  // channel 11
  EXPECT_EQ(xm_get_channel_mute(m, 10), 1);
  press(digit(3));  // channel 13: the module has none
  EXPECT_EQ(state.muted, uint64_t{1} << 1 | uint64_t{1} << 10);
  press(KEY_BANK);  // back to the first bank
  EXPECT_EQ(state.bank, 0);
  press(digit(2));  // channel 2 heard again
  EXPECT_EQ(xm_get_channel_mute(m, 1), 0);
  press(digit(0));  // channel 10
  EXPECT_EQ(xm_get_channel_mute(m, 9), 1);
  EXPECT_EQ(press(KEY_UNMUTE_ALL), KeyResult::go_on);
  EXPECT_EQ(state.muted, 0u);
  for (int32_t c = 0; c < 12; ++c) EXPECT_EQ(xm_get_channel_mute(m, c), 0) << c;

  // Ten channels or fewer: a single bank.
  s.channels = 4;
  press(KEY_BANK);
  EXPECT_EQ(state.bank, 0);

  // The keys the loop carries out itself.
  EXPECT_EQ(press(KEY_VIEW), KeyResult::view_switched);
  EXPECT_TRUE(state.view);
  EXPECT_EQ(press(KEY_VIEW), KeyResult::view_switched);
  EXPECT_FALSE(state.view);
  EXPECT_EQ(press(KEY_HELP), KeyResult::help);
  EXPECT_EQ(press(KEY_QUIT), KeyResult::quit);
  EXPECT_EQ(press(KEY_NEXT), KeyResult::next_file);
  EXPECT_EQ(press(KEY_PREVIOUS), KeyResult::previous_file);
  EXPECT_EQ(press(KEY_NONE), KeyResult::go_on);
  EXPECT_EQ(state.muted, 0u);
  xm_free(m);
}

TEST(KeyTable, EachKeyStandsForItsAction) {
  struct Row {
    TerminalKey key;
    KeyAction action;
    int32_t amount;
  };
  const Row rows[] = {
      {KEY_NONE, KeyAction::none, 0},
      {KEY_QUIT, KeyAction::quit, 0},
      {KEY_NEXT, KeyAction::next_file, 0},
      {KEY_PREVIOUS, KeyAction::previous_file, 0},
      {KEY_PAUSE, KeyAction::pause, 0},
      {KEY_BACK, KeyAction::seek, -5},
      {KEY_FORWARD, KeyAction::seek, 5},
      {KEY_BACK_LONG, KeyAction::seek, -30},
      {KEY_FORWARD_LONG, KeyAction::seek, 30},
      {KEY_ORDER_BACK, KeyAction::order, -1},
      {KEY_ORDER_NEXT, KeyAction::order, 1},
      {KEY_BANK, KeyAction::bank, 0},
      {KEY_UNMUTE_ALL, KeyAction::unmute_all, 0},
      {KEY_VIEW, KeyAction::view, 0},
      {KEY_READING, KeyAction::reading, 0},
      {KEY_HELP, KeyAction::help, 0},
      {KEY_CHANNEL_1, KeyAction::mute, 0},                                           // 1: the bank's first channel
      {static_cast<TerminalKey>(KEY_CHANNEL_1 + 9), KeyAction::mute, 9},             // 0: its tenth
      {static_cast<TerminalKey>(KEY_CHANNEL_1 + KEY_CHANNELS), KeyAction::none, 0},  // past the digits
  };
  for (const Row& r : rows) {
    const KeyBinding b = key_binding(r.key);
    EXPECT_EQ(b.action, r.action) << "key " << r.key;
    EXPECT_EQ(b.amount, r.amount) << "key " << r.key;
  }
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
