// test_row_real_modules.cpp — the replayer on modules written by musicians:
// every real module plays for minutes without leaving its records (run it
// under the sanitizers), and a per-tick trace of two modules (one linear,
// one Amiga) is compared with golden text files in tests/golden/. Set
// XM_UPDATE_GOLDEN=1 to rewrite the golden files, then review the diff.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "replay_harness.h"
#include "xm_test_support.h"

namespace {

// Every tick of a channel must leave these in range (whatever the module).
void check_channel(const XmModule* m, int i, const std::string& where) {
  const Channel& ch = m->channels[i];
  const uint8_t known = FREQ | VOLUME | PAN | TRIGGER | RESTART;
  EXPECT_EQ(ch.update_flags & ~known, 0) << where;
  EXPECT_TRUE(ch.voice == &m->voices[i] || ch.voice == &m->voices[i + 32]) << where;
  EXPECT_GE(ch.volume, 0) << where;
  EXPECT_LE(ch.volume, 255) << where;
  EXPECT_GE(ch.volume + ch.volume_delta, 0) << where;
  EXPECT_GE(ch.fadeout_volume, 0) << where;
  EXPECT_LE(ch.fadeout_volume, 65536) << where;
  EXPECT_GE(m->clock.global_volume, 0) << where;
  EXPECT_LE(m->clock.global_volume, 64) << where;
}

TEST(RealModules, PlayForMinutesWithinBounds) {
  XM_REQUIRE_SHARED_MODULES();
  for (const std::string& file : shared_module_files()) {
    ReplayHarness h(read_file_bytes(shared_module_path(file)));
    ASSERT_TRUE(h.ok()) << file;
    XmModule* m = h.module();
    // About three minutes at 125 BPM.
    for (int t = 0; t < 9000; ++t) {
      h.tick();
      ASSERT_GE(m->clock.order, 0) << file;
      ASSERT_LT(m->clock.order, m->song->song_length) << file;
      for (int i = 0; i < m->song->num_channels; ++i) {
        check_channel(m, i, file + " tick " + std::to_string(t) + " channel " + std::to_string(i));
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// A per-tick trace of the orders first .. first + count - 1 (played up to
// there first). One line per channel and tick where anything of it changed
// since its last line: position, then the channel's period (and delta),
// volume (and delta), panning, envelope levels, fade and flags, then its
// voice's index, frequency, volume and panning.
struct Segment {
  int first_order, count;
};

std::string trace(ReplayHarness& h, const std::vector<Segment>& segments) {
  std::ostringstream out;
  XmModule* m = h.module();
  std::vector<std::string> last(static_cast<size_t>(m->song->num_channels));
  char line[256];
  int guard = 0;
  for (const Segment& seg : segments) {
    // Play up to tick 0 of the segment's first order.
    while (guard++ < 200000) {
      h.finish_row();
      // The position the next tick 0 enters (-1: the current one, as at play start).
      const int next_order = m->clock.next_order >= 0 ? m->clock.next_order : m->clock.order;
      const int next_row = m->clock.next_row >= 0 ? m->clock.next_row : m->clock.row;
      if (next_order == seg.first_order && next_row == 0) break;
      h.tick();
    }
    out << "# orders " << seg.first_order << " .. " << seg.first_order + seg.count - 1 << "\n";
    while (guard++ < 200000) {
      const int tick = m->clock.tick;
      h.tick();
      if (tick == 0 && (m->clock.order < seg.first_order || m->clock.order >= seg.first_order + seg.count)) break;
      for (int i = 0; i < m->song->num_channels; ++i) {
        const Channel& ch = m->channels[i];
        const Voice& v = *ch.voice;
        std::snprintf(line, sizeof line, "c%d p%d%+d v%d%+d n%d e%d/%d f%d u%02x | v%d hz%d g%d n%d", i, ch.period,
                      ch.period_delta, ch.volume, ch.volume_delta, ch.panning, ch.volume_env.level,
                      ch.panning_env.level, ch.fadeout_volume, ch.update_flags, v.index, v.frequency, v.volume,
                      v.panning);
        if (last[static_cast<size_t>(i)] == line) continue;
        last[static_cast<size_t>(i)] = line;
        char position[32];
        std::snprintf(position, sizeof position, "%02d %02d %02d ", m->clock.order, m->clock.row, tick);
        out << position << line << "\n";
      }
    }
  }
  return out.str();
}

void check_golden(const std::string& module_file, const std::vector<Segment>& segments) {
  ReplayHarness h(read_file_bytes(shared_module_path(module_file)));
  ASSERT_TRUE(h.ok()) << module_file;
  const std::string actual = trace(h, segments);
  const std::string golden = std::string(XM_SOURCE_DIR) + "/tests/golden/" + module_file + ".trace";
  const char* update = std::getenv("XM_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream(golden, std::ios::binary) << actual;
    GTEST_SKIP() << "rewrote " << golden;
  }
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << golden << " (run with XM_UPDATE_GOLDEN=1)";
  std::stringstream expected;
  expected << in.rdbuf();
  if (expected.str() == actual) return;
  // Report the first line that differs rather than two large strings.
  std::istringstream a(actual), e(expected.str());
  std::string la, le;
  for (int n = 1;; ++n) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_e = static_cast<bool>(std::getline(e, le));
    if (!more_a && !more_e) break;
    if (la != le || more_a != more_e) {
      FAIL() << golden << " line " << n << "\n  expected: " << le << "\n  actual:   " << la;
    }
  }
}

// Linear periods: arpeggio, portamento down, note cut, vibrato, volume
// slides in both columns, speed changes (order 0); tone portamento,
// vibrato and multi-retrigger (order 3).
TEST(RealModules, GoldenTraceLinear) {
  XM_REQUIRE_SHARED_MODULES();
  check_golden("bomberclone-cerror-bomberclone_numero_2.xm", {{0, 1}, {3, 1}});
}

// Amiga periods: set volume, portamento up, volume slide, speed (orders 0
// and 1); vibrato (order 7).
TEST(RealModules, GoldenTraceAmiga) {
  XM_REQUIRE_SHARED_MODULES();
  check_golden("bomberclone-slice_me_nice.xm", {{0, 2}, {7, 1}});
}

}  // namespace
