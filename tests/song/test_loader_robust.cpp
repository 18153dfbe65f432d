// test_loader_robust.cpp — the loader on input it must refuse or mend:
// header values out of range, truncated files at every length, allocation
// failure at every allocation, the caps on file-driven allocation, loops past
// their samples and oversized envelopes. Run under the sanitizer build
// (XM_SANITIZE=ON) the leak checker proves that every failed load leaves
// nothing allocated.
#include <gtest/gtest.h>

#include <cstring>

#include "replay/player.h"
#include "testing/alloc_hooks.h"
#include "xm_test_support.h"

using namespace xmplayer;

namespace {

xmw::Module small_module() {
  xmw::Module m;
  m.channels = 2;
  m.orders = {0};
  m.patterns.push_back(xmw::empty_pattern(2, 4));
  return m;
}

uint16_t u16(int v) { return static_cast<uint16_t>(v); }

// ---- header values ---------------------------------------------------------------

TEST(LoaderRobust, HeaderValuesRefusedOrClamped) {
  struct Case {
    const char* what;
    int channels, song_length, restart, bpm, speed, instruments;
    int error;  // XM_LOAD_OK: loads
    int song_length_out, restart_out, bpm_out;
  };
  const Case cases[] = {
      {"plain", 2, 3, 1, 125, 6, 0, XM_LOAD_OK, 3, 1, 125},
      {"no channels", 0, 3, 0, 125, 6, 0, XM_LOAD_BAD_CHANNELS, 0, 0, 0},
      {"65 channels", 65, 3, 0, 125, 6, 0, XM_LOAD_BAD_CHANNELS, 0, 0, 0},
      {"negative channels", 0x8000, 3, 0, 125, 6, 0, XM_LOAD_BAD_CHANNELS, 0, 0, 0},
      {"32 channels", 32, 3, 0, 125, 6, 0, XM_LOAD_OK, 3, 0, 125},
      {"33 channels", 33, 3, 0, 125, 6, 0, XM_LOAD_OK, 3, 0, 125},
      {"64 channels", 64, 3, 0, 125, 6, 0, XM_LOAD_OK, 3, 0, 125},
      {"empty song", 2, 0, 0, 125, 6, 0, XM_LOAD_BAD_HEADER, 0, 0, 0},
      {"negative song length", 2, 0xFFFF, 0, 125, 6, 0, XM_LOAD_BAD_HEADER, 0, 0, 0},
      {"song length 257", 2, 257, 0, 125, 6, 0, XM_LOAD_OK, 256, 0, 125},
      {"song length 32767", 2, 0x7FFF, 0, 125, 6, 0, XM_LOAD_OK, 256, 0, 125},
      {"restart at the end", 2, 3, 3, 125, 6, 0, XM_LOAD_OK, 3, 0, 125},
      {"negative restart", 2, 3, 0xFFFF, 125, 6, 0, XM_LOAD_OK, 3, 0, 125},
      {"restart within a clamped song", 2, 300, 255, 125, 6, 0, XM_LOAD_OK, 256, 255, 125},
      {"bpm 0", 2, 1, 0, 0, 6, 0, XM_LOAD_OK, 1, 0, 1},
      {"negative bpm", 2, 1, 0, 0xFFFF, 6, 0, XM_LOAD_OK, 1, 0, 1},
      {"bpm 31", 2, 1, 0, 31, 6, 0, XM_LOAD_OK, 1, 0, 31},
      {"bpm 862", 2, 1, 0, 862, 6, 0, XM_LOAD_OK, 1, 0, 862},
      {"bpm 1000", 2, 1, 0, 1000, 6, 0, XM_LOAD_OK, 1, 0, 862},
      {"speed 0 is kept", 2, 1, 0, 125, 0, 0, XM_LOAD_OK, 1, 0, 125},
      {"negative instrument count", 2, 1, 0, 125, 6, 0x8000, XM_LOAD_BAD_HEADER, 0, 0, 0},
  };
  for (const Case& c : cases) {
    xmw::Module w = small_module();
    w.channels_override = c.channels;
    w.song_length_override = c.song_length;
    w.orders.assign(256, 0);
    w.restart_position = u16(c.restart);
    w.bpm = u16(c.bpm);
    w.speed = u16(c.speed);
    w.num_instruments_override = c.instruments;
    Loaded m(load_xm_module(w));
    EXPECT_EQ(xm_load_error(), c.error) << c.what;
    if (c.error != XM_LOAD_OK) {
      EXPECT_EQ(m.m, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(m.m, nullptr) << c.what;
    EXPECT_EQ(m->song->song_length, c.song_length_out) << c.what;
    EXPECT_EQ(m->song->restart_position, c.restart_out) << c.what;
    EXPECT_EQ(m->song->default_bpm, c.bpm_out) << c.what;
    EXPECT_EQ(m->song->default_speed, c.speed) << c.what;
    EXPECT_EQ(m->song->num_channels, c.channels) << c.what;
  }
}

// samples_per_tick as the clock computes it (double precision, step by step).
int32_t frames_per_tick(int32_t bpm, int32_t rate) {
  double t1 = (2.0 * bpm) / 5.0;
  double t2 = 1000.0 / t1;
  double t3 = t2 * rate;
  return static_cast<int32_t>(t3 / 1000.0);
}

TEST(LoaderRobust, BpmCeilingIsTheLastWithAFrameAtTheLowestRate) {
  EXPECT_GE(frames_per_tick(862, XM_RATE_MIN), 1);
  EXPECT_EQ(frames_per_tick(863, XM_RATE_MIN), 0);
}

TEST(LoaderRobust, HeaderSizeBeyondAnyFileIsTruncated) {
  xmw::Module w = small_module();
  std::vector<uint8_t> bytes = xmw::write_xm(w);
  xmw::put_u32(bytes, 60, 0xFFFFFFF0u);
  EXPECT_EQ(load_xm_bytes(bytes), nullptr);
  EXPECT_EQ(xm_load_error(), XM_LOAD_TRUNCATED);
}

TEST(LoaderRobust, PatternOfZeroRowsHasOneEmptyRow) {
  xmw::Module w = small_module();
  w.orders = {1};
  w.patterns.push_back(xmw::empty_pattern(2, 0));
  Loaded m(load_xm_module(w));
  ASSERT_NE(m.m, nullptr);
  EXPECT_EQ(m->song->patterns[1].num_rows, 1);
  ASSERT_NE(m->song->patterns[1].cells, nullptr);
  EXPECT_EQ(m->song->patterns[1].cells[1].note, 0);
}

TEST(LoaderRobust, EnvelopePointCountsAreClampedToTwelve) {
  xmw::Module w = small_module();
  xmw::Instrument ins = xmw::simple_instrument(xmw::Sample{});
  for (int k = 0; k < 12; ++k) ins.volume_env.points.emplace_back(k * 4, 64);
  ins.volume_env.num_points_override = 200;
  ins.volume_env.flags = 7;
  ins.volume_env.loop_end = 150;  // kept: the envelope code bounds indices
  ins.panning_env.num_points_override = 13;
  ins.panning_env.flags = 1;
  w.instruments.push_back(ins);
  Loaded m(load_xm_module(w));
  ASSERT_NE(m.m, nullptr);
  EXPECT_EQ(m->song->instruments[0].volume_env_points, 12);
  EXPECT_EQ(m->song->instruments[0].volume_env_flags, 7);
  EXPECT_EQ(m->song->instruments[0].volume_env_loop_end, 150);
  EXPECT_EQ(m->song->instruments[0].panning_env_points, 12);
  EXPECT_EQ(m->song->instruments[0].volume_envelope[12].tick, 0);  // beyond the file's 12 points: zero
}

TEST(LoaderRobust, LoopsPastTheSampleAreClampedOrDropped) {
  struct Case {
    const char* what;
    uint8_t type;
    uint32_t length, loop_start, loop_length;  // bytes, as in the file
    uint8_t mode;
    uint32_t start_out, length_out;  // values
  };
  const Case cases[] = {
      {"loop end past the sample", 0x01, 10, 4, 100, LOOP_FORWARD, 4, 6},
      {"loop starts at the end", 0x02, 10, 10, 5, LOOP_NONE, 0, 10},
      {"loop start far past", 0x01, 10, 0xFFFFFFF0u, 0x20, LOOP_NONE, 0, 10},
      {"sum wraps 32 bits", 0x01, 10, 2, 0xFFFFFFFFu, LOOP_FORWARD, 2, 8},
      {"16-bit, long loop", 0x12, 20, 2, 0xFFFFFFFEu, LOOP_PINGPONG, 1, 9},
      {"loop on an empty sample", 0x01, 0, 0, 8, LOOP_NONE, 0, 0},
  };
  for (const Case& c : cases) {
    xmw::Sample s;
    s.type_override = c.type;
    s.raw_data = true;
    s.raw.assign(c.length, 1);
    s.loop_start_bytes_override = c.loop_start;
    s.loop_length_bytes_override = c.loop_length;
    xmw::Module w = small_module();
    w.instruments.push_back(xmw::simple_instrument(s));
    Loaded m(load_xm_module(w));
    ASSERT_NE(m.m, nullptr) << c.what;
    const Sample& x = *m->song->instruments[0].samples[0];
    EXPECT_EQ(x.loop_mode, c.mode) << c.what;
    EXPECT_EQ(x.loop_start, c.start_out) << c.what;
    EXPECT_EQ(x.loop_length, c.length_out) << c.what;
    EXPECT_LE(uint64_t{x.loop_start} + x.loop_length, x.length) << c.what;
    if (x.length > 0 && c.mode == LOOP_FORWARD) {
      EXPECT_EQ(x.data[x.loop_start + x.loop_length], x.data[x.loop_start]) << c.what;
    }
  }
}

// ---- truncation ----------------------------------------------------------------------

// Two patterns with data, an instrument without samples, one with an 8- and
// a 16-bit sample, and a last one with one 8-bit sample of 200 values.
xmw::Module layered_module() {
  xmw::Module w = small_module();
  w.orders = {0, 1};
  w.patterns[0] = xmw::parse_pattern(2, 4, "C-4 01 40 A0F | D-4 02 .. ...\n=== .. .. ...");
  w.patterns.push_back(xmw::parse_pattern(2, 2, "--- .. .. F03 | E-5 03"));
  w.instruments.emplace_back();
  xmw::Sample a;
  a.data = {0x100, 0x200, 0x300};
  xmw::Sample b;
  b.sixteen_bit = true;
  b.data = {1000, 2000};
  xmw::Instrument two = xmw::simple_instrument(a);
  two.samples.push_back(b);
  two.volume_env.points = {{0, 64}, {8, 0}};
  two.volume_env.flags = 1;
  w.instruments.push_back(two);
  xmw::Sample last;
  for (int k = 0; k < 200; ++k) last.data.push_back(static_cast<int16_t>((k % 100) * 256));
  last.loop_type = 1;
  last.loop_start = 50;
  last.loop_length = 150;
  w.instruments.push_back(xmw::simple_instrument(last));
  return w;
}

TEST(LoaderRobust, FilesCutAtEveryLength) {
  xmw::Module w = layered_module();
  xmw::XmLayout lay;
  std::vector<uint8_t> full = xmw::write_xm(w, &lay);
  // Only the module header (336 bytes) must be whole. An instrument is whole
  // once its fields (29 bytes without samples, 241 with) and its last sample
  // header's first 17 bytes are in the file; the first one that is not, and
  // every one after it, loads empty.
  const size_t need[3] = {lay.instrument_offsets[0] + 29, lay.sample_header_offsets[1][1] + 17,
                          lay.sample_header_offsets[2][0] + 17};
  const size_t data_at = lay.sample_data_offsets[2][0];
  ASSERT_EQ(full.size(), data_at + 200);
  const Cell c4 = {49, 1, 0x40, 0x0A, 0x0F};
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    std::vector<uint8_t> bytes(full.begin(), full.begin() + static_cast<long>(cut));
    Loaded m(load_xm_bytes(bytes));
    if (cut < 17) {
      EXPECT_EQ(m.m, nullptr);
      EXPECT_EQ(xm_load_error(), XM_LOAD_NOT_XM) << cut;
      continue;
    }
    if (cut < 336) {
      EXPECT_EQ(m.m, nullptr) << cut;
      EXPECT_EQ(xm_load_error(), XM_LOAD_TRUNCATED) << cut;
      continue;
    }
    ASSERT_NE(m.m, nullptr) << cut;
    ASSERT_EQ(m->song->num_patterns_alloc, 2) << cut;
    // Pattern cells read whole are kept; the rest are empty.
    const size_t first_cell = lay.pattern_offsets[0] + 9;
    const Cell& cell = m->song->patterns[0].cells[0];
    EXPECT_EQ(std::memcmp(&cell, &c4, 5) == 0, cut >= first_cell + 5) << cut;
    EXPECT_EQ(m->song->patterns[0].num_rows, cut >= lay.pattern_offsets[0] + 9 ? 4 : 64) << cut;
    EXPECT_EQ(m->song->patterns[1].num_rows, cut >= lay.pattern_offsets[1] + 9 ? 2 : 64) << cut;
    int missing = 0;
    for (int i = 0; i < 3; ++i)
      if (cut < need[i]) {
        missing = 3 - i;
        break;
      }
    EXPECT_EQ(m->song->missing_instruments, missing) << cut;
    for (int i = 3 - missing; i < 3; ++i) EXPECT_EQ(m->song->instruments[i].num_samples, 0) << cut;
    if (missing == 0) {
      // Sample data cut short: the declared length stays, the values the
      // file delivered are decoded, the missing ones are zero.
      const Sample& s = *m->song->instruments[2].samples[0];
      ASSERT_EQ(s.length, 200u);
      EXPECT_EQ(s.loop_start, 50u);
      EXPECT_EQ(s.loop_length, 150u);
      size_t delivered = cut > data_at ? cut - data_at : 0;
      for (size_t k = 0; k < 200; ++k) {
        int16_t want = k < delivered ? static_cast<int16_t>((k % 100) * 256) : 0;
        ASSERT_EQ(s.data[k], want) << "cut " << cut << " value " << k;
      }
      EXPECT_EQ(s.data[200], s.data[50]);  // the guard
      EXPECT_EQ(m->song->instruments[1].samples[1]->data[1], 2000);
    }
  }
}

TEST(LoaderRobust, HugeDeclaredSampleIsCutToWhatTheFileHolds) {
  xmw::Sample s;
  s.raw_data = true;
  s.raw.assign(100, 1);  // deltas 1: values 256, 512, ...
  s.length_bytes_override = 0x7FFFFFFF;
  s.type_override = 0x01;
  s.loop_start_bytes_override = 60;
  s.loop_length_bytes_override = 0x10000000;
  xmw::Module w = small_module();
  w.instruments.push_back(xmw::simple_instrument(s));
  Loaded m(load_xm_module(w));
  ASSERT_NE(m.m, nullptr) << xm_load_error_text(xm_load_error());
  const Sample& x = *m->song->instruments[0].samples[0];
  EXPECT_EQ(x.length, 100u);
  EXPECT_EQ(x.loop_start, 60u);
  EXPECT_EQ(x.loop_length, 40u);
  EXPECT_EQ(x.data[99], static_cast<int16_t>(100 * 256));
  EXPECT_EQ(x.data[100], x.data[60]);
}

TEST(LoaderRobust, MissingSampleBytesHaveOneAllowancePerLoad) {
  // Two 16-bit samples of 600 KiB each and no data at all: the first keeps
  // its length (all zero), the second would pass the 1 MiB allowance and is
  // cut to nothing.
  xmw::Sample big;
  big.raw_data = true;
  big.length_bytes_override = 600 * 1024;
  big.type_override = 0x10;
  xmw::Instrument ins;
  ins.samples = {big, big};
  xmw::Module w = small_module();
  w.instruments.push_back(ins);
  Loaded m(load_xm_module(w));
  ASSERT_NE(m.m, nullptr);
  const Sample& a = *m->song->instruments[0].samples[0];
  const Sample& b = *m->song->instruments[0].samples[1];
  EXPECT_EQ(a.length, 300u * 1024);
  ASSERT_NE(a.data, nullptr);
  EXPECT_EQ(a.data[a.length - 1], 0);
  EXPECT_EQ(b.length, 0u);
  EXPECT_EQ(b.loop_length, 0u);
  EXPECT_EQ(b.data, nullptr);
}

TEST(LoaderRobust, CellsBeyondTheFileCountAsUnbacked) {
  // 256 rows of 2 channels with data declared, but 10 bytes in the file:
  // the 10 cells read are kept, the other 502 are empty and count against
  // the cap of cells without file bytes.
  xmw::Module w = small_module();
  w.patterns[0].raw_packed = true;
  // An empty cell, then cells of a note each (mask 0x81 and the note); the
  // file ends inside the sixth.
  w.patterns[0].packed.assign(10, 0x81);
  w.patterns[0].packed[0] = 0x80;
  w.patterns[0].packed[1] = 0x81;
  w.patterns[0].packed[2] = 13;
  w.patterns[0].rows_override = 256;
  {
    Loaded m(load_xm_module(w));
    ASSERT_NE(m.m, nullptr);
    EXPECT_EQ(m->song->patterns[0].num_rows, 256);
    EXPECT_EQ(m->song->patterns[0].cells[1].note, 13);
    EXPECT_EQ(m->song->patterns[0].cells[2].note, 0x81);  // a mask byte read as a note
    EXPECT_EQ(m->song->patterns[0].cells[511].note, 0);
  }
  // Pattern headers named by the count but absent: 64 empty rows each
  // (7.7 million cells here, within the cap).
  xmw::Module v = small_module();
  v.num_patterns_override = 60000;
  Loaded m(load_xm_module(v));
  ASSERT_NE(m.m, nullptr);
  EXPECT_EQ(m->song->num_patterns_alloc, 60000);
  EXPECT_EQ(m->song->patterns[59999].num_rows, 64);
}

TEST(LoaderRobust, CellsWithoutFileDataAreCapped) {
  // Empty patterns of 65535 rows x 32 channels: 2^21 cells each, from 9
  // bytes of file. Eight fit the cap of 2^24 cells, nine do not.
  xmw::Module w;
  w.channels = 32;
  w.orders = {0};
  for (int p = 0; p < 9; ++p) {
    xmw::Pattern e = xmw::empty_pattern(32, 0);
    e.rows_override = 65535;
    w.patterns.push_back(e);
  }
  EXPECT_EQ(load_xm_module(w), nullptr);
  EXPECT_EQ(xm_load_error(), XM_LOAD_TOO_LARGE);
  w.patterns.resize(2);
  Loaded m(load_xm_module(w));
  ASSERT_NE(m.m, nullptr);
  EXPECT_EQ(m->song->patterns[1].num_rows, 65535);
}

TEST(LoaderRobust, SuppliedSamplesAreCapped) {
  xmw::Sample s;
  s.raw_data = true;
  s.length_bytes_override = (1u << 28) + 1;  // 8-bit: values = bytes
  xmw::Module w = small_module();
  w.instruments.push_back(xmw::simple_instrument(s));
  auto supplier = [](void*, int32_t, int32_t, int32_t, int32_t) { ADD_FAILURE() << "called"; };
  EXPECT_EQ(load_xm_module(w, supplier), nullptr);
  EXPECT_EQ(xm_load_error(), XM_LOAD_TOO_LARGE);
  // The cap is shared by the samples of one load: two of 2^27 + 1 values.
  s.length_bytes_override = (1u << 27) + 1;
  w.instruments[0].samples = {s, s};
  EXPECT_EQ(load_xm_module(w, supplier), nullptr);
  EXPECT_EQ(xm_load_error(), XM_LOAD_TOO_LARGE);
}

// ---- allocation failure --------------------------------------------------------------

void plain_supplier(void*, int32_t, int32_t, int32_t, int32_t) {}

TEST(LoaderRobust, EveryAllocationFailureFailsTheLoadCleanly) {
  std::vector<uint8_t> bytes = xmw::write_xm(layered_module());
  for (XmSampleLoader supplier : {XmSampleLoader{nullptr}, XmSampleLoader{plain_supplier}}) {
    bool loaded = false;
    for (long n = 1; n < 200 && !loaded; ++n) {
      alloc_fail_after(n);
      XmModule* m = load_xm_bytes(bytes, supplier);
      alloc_fail_reset();
      if (m) {
        loaded = true;
        EXPECT_GT(n, 10);  // reader, module, patterns (3), instruments, samples (4), data
        xm_free(m);
        break;
      }
      // The first allocation is the reader's own: out of memory as well.
      EXPECT_EQ(xm_load_error(), XM_LOAD_OUT_OF_MEMORY) << "allocation " << n;
    }
    EXPECT_TRUE(loaded);
  }
}

}  // namespace
