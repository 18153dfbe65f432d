// test_ft2_clock.cpp — the FT2 reading's course through the song, on small
// modules built with the XM writer: the break row that a pattern loop
// leaves behind, loops beside Dxx, a delayed row's passes (the rightmost
// EEy counts, the passes are not read again, the tick count restarts), and
// the song length of a delayed row. Each case also checks that the
// standard reading keeps its own course.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "replay/clock.h"
#include "replay_harness.h"
#include "xm_player.h"

namespace {

using Positions = std::vector<std::pair<int, int>>;  // (order, row) of each row read

// A module whose patterns have the given row counts and texts, one order each.
xmw::Module patterns_module(int channels, const std::vector<std::pair<int, std::string>>& patterns) {
  xmw::Module m;
  m.channels = channels;
  for (size_t i = 0; i < patterns.size(); ++i) {
    m.orders.push_back(static_cast<uint8_t>(i));
    m.patterns.push_back(xmw::parse_pattern(channels, patterns[i].first, patterns[i].second));
  }
  m.instruments.push_back(xmw::simple_instrument(test_sample()));
  return m;
}

xmw::Module with_restart(xmw::Module m, uint16_t restart_position) {
  m.restart_position = restart_position;
  return m;
}

// The FT2 reading is left out of the size build.
#if XM_FT2_READING
#define SKIP_WITHOUT_FT2()
#else
#define SKIP_WITHOUT_FT2() GTEST_SKIP() << "this build leaves the FT2 reading out (XM_FT2_READING off)"
#endif

// The rows that the next `n` row reads enter, in the given reading.
Positions rows_read(const xmw::Module& m, Reading reading, int n) {
  ReplayHarness h(m);
  EXPECT_TRUE(h.ok());
  if (!h.ok()) return {};
  h.module()->reading = reading;
  Positions rows;
  for (int guard = 0; static_cast<int>(rows.size()) < n && guard < 100000; ++guard) {
    const bool reads = tick_reads_row(h.module());
    run_tick(h.module());
    if (reads) rows.emplace_back(h.module()->clock.order, h.module()->clock.row);
  }
  return rows;
}

TEST(Ft2Clock, PatternPositionsAfterLoopsAndBreaks) {
  SKIP_WITHOUT_FT2();
  const struct {
    const char* what;
    xmw::Module module;
    Positions ft2, standard;
  } cases[] = {
      {"a loop ending the pattern sends the next order to the loop's row",
       patterns_module(1, {{3, "...\n... .. .. E60\n... .. .. E61"}, {4, ""}}),
       {{0, 0}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {1, 3}},
       {{0, 0}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}},
      {"E6y to the right of Dxx: the next order starts at the loop's row",
       patterns_module(2, {{4, "...\n... .. .. ... | ... .. .. E60\n... .. .. D00 | ... .. .. E61"}, {4, ""}}),
       {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}},
       {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}}},
      {"Dxx to the right of E6y: Dxx's row",
       patterns_module(2, {{4, "...\n... .. .. E60\n... .. .. E61 | ... .. .. D03"}, {4, ""}}),
       {{0, 0}, {0, 1}, {0, 2}, {1, 3}, {0, 0}},
       {{0, 0}, {0, 1}, {0, 2}, {1, 3}, {0, 0}}},
      {"a lingering row beyond the next pattern plays empty, then the next order",
       patterns_module(1, {{5, "...\n...\n...\n... .. .. E60\n... .. .. E61"}, {2, ""}}),
       {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 3}, {0, 4}, {1, 3}, {0, 0}},
       {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 3}, {0, 4}, {1, 0}, {1, 1}}},
      {"Bxx past the song and Dxx on the last order: the restart position",
       with_restart(patterns_module(1, {{1, "... .. .. B05"}, {1, "... .. .. D00"}}), 1),
       {{0, 0}, {1, 0}, {1, 0}, {1, 0}},
       {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.ft2.size());
    EXPECT_EQ(rows_read(c.module, Reading::FT2, n), c.ft2) << c.what;
    EXPECT_EQ(rows_read(c.module, Reading::STANDARD, n), c.standard) << c.what;
  }
}

// Each row read: its row, its passes (a pass starts at tick 0) and its ticks.
struct RowTime {
  int row, passes, ticks;
  bool operator==(const RowTime&) const = default;
};
std::ostream& operator<<(std::ostream& os, const RowTime& t) {
  return os << "{row " << t.row << ", " << t.passes << " passes, " << t.ticks << " ticks}";
}

std::vector<RowTime> row_times(const xmw::Module& m, Reading reading, int rows) {
  ReplayHarness h(m);
  EXPECT_TRUE(h.ok());
  if (!h.ok()) return {};
  h.module()->reading = reading;
  std::vector<RowTime> out;
  for (int guard = 0; guard < 10000; ++guard) {
    const bool reads = tick_reads_row(h.module());
    const bool pass_start = h.module()->clock.tick == 0;
    if (reads && static_cast<int>(out.size()) == rows) break;
    run_tick(h.module());
    if (reads) out.push_back({h.module()->clock.row, 0, 0});
    out.back().passes += pass_start ? 1 : 0;
    out.back().ticks += 1;
  }
  return out;
}

TEST(Ft2Clock, TheRightmostPatternDelayCountsEvenAtZero) {
  SKIP_WITHOUT_FT2();
  const xmw::Module m = patterns_module(2, {{4,
                                             "... .. .. EE2 | ... .. .. EE0\n"
                                             "... .. .. EE0 | ... .. .. EE2\n"
                                             "... .. .. EE1 | ... .. .. ...\n"}});
  EXPECT_EQ(row_times(m, Reading::FT2, 4), (std::vector<RowTime>{{0, 1, 6}, {1, 3, 18}, {2, 2, 12}, {3, 1, 6}}));
  // The standard reading: one long pass, the same lengths.
  EXPECT_EQ(row_times(m, Reading::STANDARD, 4), (std::vector<RowTime>{{0, 1, 6}, {1, 1, 18}, {2, 1, 12}, {3, 1, 6}}));
}

TEST(Ft2Clock, DelayedPassesAreNotReadAgainAndCountTheirOwnTicks) {
  SKIP_WITHOUT_FT2();
  // X1F: an extra-fine slide acting when the row is read. EE2: three passes
  // of 3 ticks.
  xmw::Module m = patterns_module(2, {{2, "C-4 01 .. X1F | C-4 01 .. EE2"}});
  m.speed = 3;
  for (Reading reading : {Reading::FT2, Reading::STANDARD}) {
    ReplayHarness h(m);
    ASSERT_TRUE(h.ok());
    h.module()->reading = reading;
    run_tick(h.module());
    const int32_t period = h.channel(0).period;
    std::vector<int32_t> ticks;
    for (int i = 0; i < 8; ++i) {
      ticks.push_back(h.module()->clock.tick);
      run_tick(h.module());
      EXPECT_EQ(h.channel(0).period, period) << "the slide acts once, at the read";
    }
    EXPECT_EQ(ticks, reading == Reading::FT2 ? (std::vector<int32_t>{1, 2, 0, 1, 2, 0, 1, 2})
                                             : (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(h.module()->clock.row, 0);
    run_tick(h.module());
    EXPECT_EQ(h.module()->clock.row, 1);
  }
}

TEST(Ft2Clock, SongLengthCountsEveryPassOfADelayedRow) {
  SKIP_WITHOUT_FT2();
  xmw::Module m = patterns_module(1, {{2, "... .. .. EE2"}});
  const std::vector<uint8_t> bytes = xmw::write_xm(m);
  for (int32_t reading : {XM_READING_STANDARD, XM_READING_FT2}) {
    XmModule* x = xm_load_memory(bytes.data(), bytes.size(), nullptr);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(xm_set_reading(x, reading), 1);
    // Rows of 3 + 1 passes of 6 ticks of 882 frames at 44100 Hz.
    EXPECT_EQ(xm_song_frames(x, 44100), int64_t{(3 + 1) * 6 * 882}) << "reading " << reading;
    xm_free(x);
  }
}

}  // namespace
