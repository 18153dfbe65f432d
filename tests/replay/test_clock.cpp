// test_clock.cpp — the sequencer clock on small modules built in memory:
// tempo to frames per tick, the play-state and channel resets, and walks of
// the tick handler through rows, pattern ends, the song's end, pattern
// delays, speed 0, pattern loops, and positions outside the module.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "replay/player.h"
#include "mix/mix_voice.h"
#include "replay/channel.h"
#include "replay/clock.h"
#include "base/alloc.h"
#include "test_player.h"

using namespace xmplayer;

namespace {

using Position = std::pair<int32_t, int32_t>;  // (order, row)
using Positions = std::vector<Position>;

// The rate a TestModule renders at.
constexpr int32_t test_rate = 44100;

// A module built directly from records: patterns of the given row counts
// (empty cells), the given order list, no instruments. Reset for playback
// as play start does (play state, channels, voices).
class TestModule {
 public:
  TestModule(const std::vector<int32_t>& rows, const std::vector<uint8_t>& orders, int16_t channels = 1,
             int16_t speed = 6, int16_t bpm = 125) {
    Song* song = p_.song;
    song->num_channels = channels;
    song->num_patterns_alloc = static_cast<int32_t>(rows.size());
    song->patterns = static_cast<Pattern*>(alloc_zeroed(rows.size(), sizeof(Pattern)));
    for (size_t p = 0; p < rows.size(); ++p) {
      song->patterns[p].num_rows = rows[p];
      song->patterns[p].cells = static_cast<Cell*>(alloc_zeroed(static_cast<size_t>(rows[p]) * channels, sizeof(Cell)));
    }
    song->song_length = static_cast<int16_t>(orders.size());
    for (size_t i = 0; i < orders.size() && i < 256; ++i) song->order_table[i] = orders[i];
    song->default_speed = speed;
    song->default_bpm = bpm;
    song->default_global_volume = 64;
    m_ = p_.get();
    m_->geometry = geometry_for(test_rate);
    restart();
  }
  ~TestModule() {
    for (int32_t p = 0; p < p_.song->num_patterns_alloc; ++p) dealloc(p_.song->patterns[p].cells);
    dealloc(p_.song->patterns);
  }
  TestModule(const TestModule&) = delete;
  TestModule& operator=(const TestModule&) = delete;

  void restart() {
    reset_voices(m_->voices);
    reset_play_state(m_);
    reset_channels(m_);
  }
  XmModule* operator->() { return m_; }
  XmModule* get() { return m_; }
  Song* song() { return p_.song; }  // the song the player plays, writable here
  void set_effect(int32_t pattern, int32_t row, int32_t channel, uint8_t effect, uint8_t param) {
    Cell& cell = p_.song->patterns[pattern].cells[row * m_->song->num_channels + channel];
    cell.effect = effect;
    cell.param = param;
  }

  // The (order, row) that each of the next `n` rows enters at its tick 0.
  Positions play_rows(int n) {
    Positions rows;
    for (int guard = 0; static_cast<int>(rows.size()) < n && guard < 100000; ++guard) {
      const bool row_start = m_->clock.tick == 0;
      run_tick(m_);
      if (row_start) rows.emplace_back(m_->clock.order, m_->clock.row);
    }
    return rows;
  }

 private:
  TestPlayer p_;
  XmModule* m_ = nullptr;
};

TEST(SetBpm, FramesPerTickAt44100) {
  static XmModule m;
  std::memset(&m, 0, sizeof(m));
  m.geometry.mix_rate = 44100;
  const struct {
    int32_t bpm, frames;
  } cases[] = {{21, 5249}, {42, 2624}, {125, 882}, {32, 3445}, {33, 3340}, {128, 861}, {150, 735}, {255, 432}};
  for (const auto& c : cases) {
    set_bpm(&m, c.bpm);
    EXPECT_EQ(m.clock.frames_per_tick, c.frames) << "bpm " << c.bpm;
    EXPECT_EQ(m.clock.bpm, c.bpm);
  }
}

TEST(SetBpm, AlwaysAtLeastOneFramePerTick) {
  static XmModule m;
  std::memset(&m, 0, sizeof(m));
  m.geometry.mix_rate = 44100;
  for (int32_t bpm : {0, -1, -32768}) {
    set_bpm(&m, bpm);
    EXPECT_EQ(m.clock.bpm, bpm);                 // stored as given
    EXPECT_EQ(m.clock.frames_per_tick, 110250);  // timed as bpm 1
  }
  set_bpm(&m, 2000000000);
  EXPECT_EQ(m.clock.frames_per_tick, 1);
  m.geometry.mix_rate = 0;  // no rate given yet
  set_bpm(&m, 125);
  EXPECT_EQ(m.clock.frames_per_tick, 1);
}

TEST(ResetPlayState, SetsThePlaybackFieldsButKeepsTheGlobalSlideMemory) {
  TestModule t({4}, {0}, 1, 5, 150);
  t->clock.global_volume = 3;
  t->clock.row = 7;
  t->clock.order = 2;
  t->clock.next_row = 3;
  t->clock.next_order = 1;
  t->clock.frames_left = 99;
  t->clock.tick = 4;
  t->clock.pattern_delay_ticks = 12;
  t->clock.time_ms = 1234;
  t->clock.global_volume_slide_memory = 0x21;
  reset_play_state(t.get());
  EXPECT_EQ(t->clock.global_volume, 64);
  EXPECT_EQ(t->clock.speed, 5);
  EXPECT_EQ(t->clock.bpm, 150);
  EXPECT_EQ(t->clock.frames_per_tick, 735);
  EXPECT_EQ(std::make_pair(t->clock.order, t->clock.row), Position(0, 0));
  EXPECT_EQ(std::make_pair(t->clock.next_order, t->clock.next_row), Position(-1, -1));
  EXPECT_EQ(t->clock.frames_left, 0);
  EXPECT_EQ(t->clock.tick, 0);
  EXPECT_EQ(t->clock.pattern_delay_ticks, 0);
  EXPECT_EQ(t->clock.time_ms, 0);
  EXPECT_EQ(t->clock.global_volume_slide_memory, 0x21);
}

TEST(ResetChannels, ZeroesTheModulesChannelsAndBindsTheirVoices) {
  TestModule t({4}, {0}, 4);
  Channel* xm_channels = t->channels;
  Voice* xm_voices = t->voices;
  for (int i = 0; i < MAX_CHANNELS; ++i) {
    Channel& ch = xm_channels[i];
    std::memset(&ch, 0x5A, sizeof(ch));
    ch.voice = nullptr;
  }
  reset_channels(t.get());
  Channel zero;
  std::memset(&zero, 0, sizeof(zero));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(xm_channels[i].voice, &xm_voices[i]) << i;
    Channel copy = xm_channels[i];
    copy.voice = nullptr;
    EXPECT_EQ(std::memcmp(&copy, &zero, sizeof(zero)), 0) << "channel " << i;
  }
  EXPECT_EQ(xm_channels[4].voice, nullptr);  // beyond num_channels: untouched
  EXPECT_EQ(xm_channels[4].volume, 0x5A5A5A5A);

  t.song()->num_channels = 70;  // bounded by the table
  reset_channels(t.get());
  EXPECT_EQ(xm_channels[MAX_CHANNELS - 1].voice, &xm_voices[MAX_CHANNELS - 1]);
}

TEST(Tick, Speed6Bpm125RendersRowsOf5292Frames) {
  TestModule t({8}, {0});
  // The renderer's loop: whenever no frames are left, call the tick
  // handler, then reload from samples_per_tick.
  std::vector<long> row_frames;  // output frame at which each row's tick 0 ran
  std::vector<int32_t> tick_lengths;
  long frame = 0;
  EXPECT_EQ(t->clock.frames_left, 0);  // so the first handler call precedes frame 0
  while (frame < 3 * 5292) {
    if (t->clock.frames_left == 0) {
      if (t->clock.tick == 0) row_frames.push_back(frame);
      t->tick_handler(t.get());
      t->clock.frames_left = t->clock.frames_per_tick;
      tick_lengths.push_back(t->clock.frames_per_tick);
    }
    frame += t->clock.frames_left;  // one span per tick: the block never ends here
    t->clock.frames_left = 0;
  }
  EXPECT_EQ(row_frames, (std::vector<long>{0, 5292, 10584}));
  EXPECT_EQ(tick_lengths, std::vector<int32_t>(18, 882));
  EXPECT_EQ(std::make_pair(t->clock.order, t->clock.row), Position(0, 2));
}

TEST(Tick, PatternEndGoesToTheNextOrderAndTheSongEndToTheRestartPosition) {
  TestModule t({2, 3}, {0, 1, 0});
  t.song()->restart_position = 1;
  EXPECT_EQ(t.play_rows(10),
            (Positions{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {1, 0}, {1, 1}, {1, 2}}));
}

TEST(Tick, PatternDelayLengthensTheRowAndIsClearedAtItsEnd) {
  TestModule t({2}, {0});
  t.set_effect(0, 0, 0, 14, 0xE2);  // EE2 at speed 6: 6 + 12 ticks
  std::vector<int32_t> ticks;
  run_tick(t.get());
  EXPECT_EQ(t->clock.pattern_delay_ticks, 12);
  while (t->clock.tick != 0) {
    ticks.push_back(t->clock.tick);
    run_tick(t.get());
  }
  ASSERT_EQ(ticks.size(), 17u);  // ticks 1..17 after tick 0
  EXPECT_EQ(ticks.back(), 17);
  EXPECT_EQ(t->clock.pattern_delay_ticks, 0);
  EXPECT_EQ(t->clock.row, 0);
  run_tick(t.get());
  EXPECT_EQ(t->clock.row, 1);
  EXPECT_EQ(t->clock.tick, 1);  // row 1 has no delay: a plain 6-tick row
}

TEST(Tick, SpeedZeroPlaysOneRowPerTick) {
  TestModule t({4}, {0});
  t.set_effect(0, 0, 0, 15, 0x00);  // F00
  for (int32_t row = 0; row < 4; ++row) {
    run_tick(t.get());
    EXPECT_EQ(t->clock.row, row);
    EXPECT_EQ(t->clock.tick, 0);
  }
  TestModule zero({3}, {0}, 1, 0);  // default speed 0 as well
  EXPECT_EQ(zero.play_rows(4), (Positions{{0, 0}, {0, 1}, {0, 2}, {0, 0}}));
}

TEST(Tick, TempoSetAtTickZeroTimesThatSameTick) {
  TestModule t({2}, {0});
  t.set_effect(0, 0, 0, 15, 0x20);  // F20: 32 BPM
  run_tick(t.get());
  EXPECT_EQ(t->clock.bpm, 32);
  EXPECT_EQ(t->clock.frames_per_tick, 3445);
}

TEST(Tick, PatternLoopRepeatsUnlessTheRowBreaks) {
  TestModule loop({5, 1}, {0, 1}, 2);
  loop.set_effect(0, 1, 0, 14, 0x60);  // E60 on row 1
  loop.set_effect(0, 3, 0, 14, 0x62);  // E62 on row 3: rows 1..3 three times
  EXPECT_EQ(
      loop.play_rows(12),
      (Positions{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 1}, {0, 2}, {0, 3}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 0}}));

  TestModule broken({5, 1}, {0, 1}, 2);
  broken.set_effect(0, 1, 0, 14, 0x60);
  broken.set_effect(0, 3, 0, 14, 0x62);
  broken.set_effect(0, 3, 1, 13, 0x00);  // D00 in the same row wins
  EXPECT_EQ(broken.play_rows(5), (Positions{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}}));
}

// ---- positions the file does not vouch for ----

TEST(TickSafety, SongLongerThanTheOrderTableRunsOnAndWraps) {
  // 258 orders: 256 from the table, then two positions beyond it, each
  // played as one empty row, then the restart position.
  TestModule t({1}, std::vector<uint8_t>(258, 0));
  const Positions rows = t.play_rows(260);
  for (int32_t i = 0; i < 258; ++i) ASSERT_EQ(rows[i], Position(i, 0)) << i;
  EXPECT_EQ(rows[258], Position(0, 0));
  EXPECT_EQ(rows[259], Position(1, 0));
}

TEST(TickSafety, RestartOntoAMissingPatternPlaysEmptyRows) {
  TestModule t({2}, {0, 0});
  t.song()->order_table[7] = 200;  // beyond the one pattern there is
  t.song()->restart_position = 7;
  EXPECT_EQ(t.play_rows(8), (Positions{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {7, 0}, {7, 0}, {7, 0}, {7, 0}}));
}

TEST(TickSafety, BreakBeyondTheNextPatternsRowsEndsThatPattern) {
  TestModule t({1, 2, 3}, {0, 1, 2});
  t.set_effect(0, 0, 0, 13, 0x10);  // D10: row 10 of a 2-row pattern
  EXPECT_EQ(t.play_rows(4), (Positions{{0, 0}, {1, 10}, {2, 0}, {2, 1}}));
}

}  // namespace
