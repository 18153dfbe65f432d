// test_clock.cpp — the sequencer clock on small modules built in memory:
// tempo to frames per tick, the play-state and channel resets, and walks of
// the tick handler through rows, pattern ends, the song's end, pattern
// delays, speed 0, pattern loops, and positions outside the module.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "load/xm_records.h"
#include "mix/mix_voice.h"
#include "replay/xm_channel.h"
#include "replay/xm_clock.h"
#include "xm_alloc.h"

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
    m_ = static_cast<XmModule*>(xm_calloc(1, sizeof(XmModule)));
    m_->geometry = xm_geometry_for(test_rate);
    m_->num_channels = channels;
    m_->num_patterns_alloc = static_cast<int32_t>(rows.size());
    m_->patterns = static_cast<XmPattern*>(xm_calloc(rows.size(), sizeof(XmPattern)));
    for (size_t p = 0; p < rows.size(); ++p) {
      m_->patterns[p].num_rows = rows[p];
      m_->patterns[p].notes = static_cast<XmNote*>(xm_calloc(static_cast<size_t>(rows[p]) * channels, sizeof(XmNote)));
    }
    m_->song_length = static_cast<int16_t>(orders.size());
    for (size_t i = 0; i < orders.size() && i < 256; ++i) m_->order_table[i] = orders[i];
    m_->default_speed = speed;
    m_->default_bpm = bpm;
    m_->default_global_volume = 64;
    m_->tick_handler = xm_tick;
    restart();
  }
  ~TestModule() {
    for (int32_t p = 0; p < m_->num_patterns_alloc; ++p) xm_dealloc(m_->patterns[p].notes);
    xm_dealloc(m_->patterns);
    xm_dealloc(m_);
  }
  TestModule(const TestModule&) = delete;
  TestModule& operator=(const TestModule&) = delete;

  void restart() {
    xm_reset_voices(m_->voices);
    xm_reset_play_state(m_);
    xm_reset_channels(m_);
  }
  XmModule* operator->() { return m_; }
  XmModule* get() { return m_; }
  void set_effect(int32_t pattern, int32_t row, int32_t channel, uint8_t effect, uint8_t param) {
    XmNote& cell = m_->patterns[pattern].notes[row * m_->num_channels + channel];
    cell.effect = effect;
    cell.param = param;
  }

  // The (order, row) that each of the next `n` rows enters at its tick 0.
  Positions play_rows(int n) {
    Positions rows;
    for (int guard = 0; static_cast<int>(rows.size()) < n && guard < 100000; ++guard) {
      const bool row_start = m_->tick == 0;
      xm_tick(m_);
      if (row_start) rows.emplace_back(m_->order, m_->row);
    }
    return rows;
  }

 private:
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
    xm_set_bpm(&m, c.bpm);
    EXPECT_EQ(m.samples_per_tick, c.frames) << "bpm " << c.bpm;
    EXPECT_EQ(m.bpm, c.bpm);
  }
}

TEST(SetBpm, AlwaysAtLeastOneFramePerTick) {
  static XmModule m;
  std::memset(&m, 0, sizeof(m));
  m.geometry.mix_rate = 44100;
  for (int32_t bpm : {0, -1, -32768}) {
    xm_set_bpm(&m, bpm);
    EXPECT_EQ(m.bpm, bpm);                  // stored as given
    EXPECT_EQ(m.samples_per_tick, 110250);  // timed as bpm 1
  }
  xm_set_bpm(&m, 2000000000);
  EXPECT_EQ(m.samples_per_tick, 1);
  m.geometry.mix_rate = 0;  // no rate given yet
  xm_set_bpm(&m, 125);
  EXPECT_EQ(m.samples_per_tick, 1);
}

TEST(ResetPlayState, SetsThePlaybackFieldsButKeepsTheGlobalSlideMemory) {
  TestModule t({4}, {0}, 1, 5, 150);
  t->global_volume = 3;
  t->row = 7;
  t->order = 2;
  t->next_row = 3;
  t->next_order = 1;
  t->samples_left = 99;
  t->tick = 4;
  t->pattern_delay_ticks = 12;
  t->time_ms = 1234;
  t->global_volume_slide_memory = 0x21;
  xm_reset_play_state(t.get());
  EXPECT_EQ(t->global_volume, 64);
  EXPECT_EQ(t->speed, 5);
  EXPECT_EQ(t->bpm, 150);
  EXPECT_EQ(t->samples_per_tick, 735);
  EXPECT_EQ(std::make_pair(t->order, t->row), Position(0, 0));
  EXPECT_EQ(std::make_pair(t->next_order, t->next_row), Position(-1, -1));
  EXPECT_EQ(t->samples_left, 0);
  EXPECT_EQ(t->tick, 0);
  EXPECT_EQ(t->pattern_delay_ticks, 0);
  EXPECT_EQ(t->time_ms, 0);
  EXPECT_EQ(t->global_volume_slide_memory, 0x21);
}

TEST(ResetChannels, ZeroesTheModulesChannelsAndBindsTheirVoices) {
  TestModule t({4}, {0}, 4);
  XmChannel* xm_channels = t->channels;
  MixVoice* xm_voices = t->voices;
  for (int i = 0; i < XM_MAX_CHANNELS; ++i) {
    XmChannel& ch = xm_channels[i];
    std::memset(&ch, 0x5A, sizeof(ch));
    ch.voice = nullptr;
  }
  xm_reset_channels(t.get());
  XmChannel zero;
  std::memset(&zero, 0, sizeof(zero));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(xm_channels[i].voice, &xm_voices[i]) << i;
    XmChannel copy = xm_channels[i];
    copy.voice = nullptr;
    EXPECT_EQ(std::memcmp(&copy, &zero, sizeof(zero)), 0) << "channel " << i;
  }
  EXPECT_EQ(xm_channels[4].voice, nullptr);  // beyond num_channels: untouched
  EXPECT_EQ(xm_channels[4].volume, 0x5A5A5A5A);

  t->num_channels = 70;  // bounded by the table
  xm_reset_channels(t.get());
  EXPECT_EQ(xm_channels[XM_MAX_CHANNELS - 1].voice, &xm_voices[XM_MAX_CHANNELS - 1]);
}

TEST(Tick, Speed6Bpm125RendersRowsOf5292Frames) {
  TestModule t({8}, {0});
  // The renderer's loop: whenever no frames are left, call the tick
  // handler, then reload from samples_per_tick.
  std::vector<long> row_frames;  // output frame at which each row's tick 0 ran
  std::vector<int32_t> tick_lengths;
  long frame = 0;
  EXPECT_EQ(t->samples_left, 0);  // so the first handler call precedes frame 0
  while (frame < 3 * 5292) {
    if (t->samples_left == 0) {
      if (t->tick == 0) row_frames.push_back(frame);
      t->tick_handler(t.get());
      t->samples_left = t->samples_per_tick;
      tick_lengths.push_back(t->samples_per_tick);
    }
    frame += t->samples_left;  // one span per tick: the block never ends here
    t->samples_left = 0;
  }
  EXPECT_EQ(row_frames, (std::vector<long>{0, 5292, 10584}));
  EXPECT_EQ(tick_lengths, std::vector<int32_t>(18, 882));
  EXPECT_EQ(std::make_pair(t->order, t->row), Position(0, 2));
}

TEST(Tick, PatternEndGoesToTheNextOrderAndTheSongEndToTheRestartPosition) {
  TestModule t({2, 3}, {0, 1, 0});
  t->restart_position = 1;
  EXPECT_EQ(t.play_rows(10),
            (Positions{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {1, 0}, {1, 1}, {1, 2}}));
}

TEST(Tick, PatternDelayLengthensTheRowAndIsClearedAtItsEnd) {
  TestModule t({2}, {0});
  t.set_effect(0, 0, 0, 14, 0xE2);  // EE2 at speed 6: 6 + 12 ticks
  std::vector<int32_t> ticks;
  xm_tick(t.get());
  EXPECT_EQ(t->pattern_delay_ticks, 12);
  while (t->tick != 0) {
    ticks.push_back(t->tick);
    xm_tick(t.get());
  }
  ASSERT_EQ(ticks.size(), 17u);  // ticks 1..17 after tick 0
  EXPECT_EQ(ticks.back(), 17);
  EXPECT_EQ(t->pattern_delay_ticks, 0);
  EXPECT_EQ(t->row, 0);
  xm_tick(t.get());
  EXPECT_EQ(t->row, 1);
  EXPECT_EQ(t->tick, 1);  // row 1 has no delay: a plain 6-tick row
}

TEST(Tick, SpeedZeroPlaysOneRowPerTick) {
  TestModule t({4}, {0});
  t.set_effect(0, 0, 0, 15, 0x00);  // F00
  for (int32_t row = 0; row < 4; ++row) {
    xm_tick(t.get());
    EXPECT_EQ(t->row, row);
    EXPECT_EQ(t->tick, 0);
  }
  TestModule zero({3}, {0}, 1, 0);  // default speed 0 as well
  EXPECT_EQ(zero.play_rows(4), (Positions{{0, 0}, {0, 1}, {0, 2}, {0, 0}}));
}

TEST(Tick, TempoSetAtTickZeroTimesThatSameTick) {
  TestModule t({2}, {0});
  t.set_effect(0, 0, 0, 15, 0x20);  // F20: 32 BPM
  xm_tick(t.get());
  EXPECT_EQ(t->bpm, 32);
  EXPECT_EQ(t->samples_per_tick, 3445);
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
  t->order_table[7] = 200;  // beyond the one pattern there is
  t->restart_position = 7;
  EXPECT_EQ(t.play_rows(8), (Positions{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {7, 0}, {7, 0}, {7, 0}, {7, 0}}));
}

TEST(TickSafety, BreakBeyondTheNextPatternsRowsEndsThatPattern) {
  TestModule t({1, 2, 3}, {0, 1, 2});
  t.set_effect(0, 0, 0, 13, 0x10);  // D10: row 10 of a 2-row pattern
  EXPECT_EQ(t.play_rows(4), (Positions{{0, 0}, {1, 10}, {2, 0}, {2, 1}}));
}

}  // namespace
