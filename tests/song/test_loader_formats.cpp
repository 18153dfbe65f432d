// test_loader_formats.cpp — XM files as other trackers and tools write them,
// each made with the XM writer in the form that the loader once refused:
// files cut short (instruments declared but missing, pattern data cut),
// instrument header sizes that cannot be right, pattern header lengths
// above 9 and packed data shorter or longer than the cells (with FT2's
// pathead.xm where its folder exists), format versions 1.02 and 1.03, 32
// samples per instrument, ModPlug ADPCM samples and 64 channels.
// Each case checks the records and that the file plays: where a standard
// file says the same music, the two render the same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "replay/player.h"
#include "mix/mix_voice.h"
#include "replay_harness.h"
#include "tests/fuzz/xm_file_layout.h"
#include "xm_test_support.h"

using namespace xmplayer;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Renders `frames` frames of the bytes' module at 44100 Hz (empty when it
// does not load).
std::vector<int16_t> render_bytes(const std::vector<uint8_t>& bytes, int32_t frames = 20000) {
  XmModule* m = load_xm_bytes(bytes);
  if (!m) return {};
  std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
  EXPECT_EQ(xm_render_begin(m, 44100), 1);
  EXPECT_EQ(xm_render(m, pcm.data(), frames), frames);
  xm_render_end(m);
  xm_free(m);
  return pcm;
}

std::vector<int16_t> render_module(const xmw::Module& w, int32_t frames = 20000) {
  return render_bytes(xmw::write_xm(w), frames);
}

bool audible(const std::vector<int16_t>& pcm) {
  for (int16_t v : pcm)
    if (v != 0) return true;
  return false;
}

xmw::Sample square(int16_t level, size_t period = 32, size_t cycles = 8) {
  xmw::Sample s;
  s.sixteen_bit = true;
  for (size_t k = 0; k < period * cycles; ++k) s.data.push_back(k % period < period / 2 ? level : -level);
  s.loop_type = 1;
  s.loop_start = 0;
  s.loop_length = static_cast<uint32_t>(s.data.size());
  return s;
}

// Two channels, two patterns of 8 rows; notes of instruments 1 and 2.
xmw::Module song(std::vector<xmw::Instrument> instruments) {
  xmw::Module w;
  w.channels = 2;
  w.orders = {0, 1};
  w.patterns.push_back(xmw::parse_pattern(2, 8, R"(
C-4 01 .. ... | E-4 02 .. ...

G-4 01 30 ... | --- .. .. ...)"));
  w.patterns.push_back(xmw::parse_pattern(2, 8, R"(
D-4 02 .. ... | C-5 01 .. 8C0)"));
  w.instruments = std::move(instruments);
  return w;
}

xmw::Module two_instrument_song() {
  xmw::Instrument a = xmw::simple_instrument(square(12000));
  a.volume_env.points = {{0, 64}, {20, 32}, {40, 48}};
  a.volume_env.flags = 1;
  a.fadeout = 300;
  xmw::Sample tri;
  for (int k = 0; k < 64; ++k) tri.data.push_back(static_cast<int16_t>((k < 32 ? k : 64 - k) * 600));
  tri.loop_type = 2;
  tri.loop_length = 64;
  return song({a, xmw::simple_instrument(tri)});
}

// ---- files cut short ---------------------------------------------------------------

TEST(LoaderFormats, InstrumentsDeclaredBeyondTheFileAreEmpty) {
  // A converter's file: 31 instruments declared, 2 in the file. It plays as
  // the file with the true count, with 29 empty instruments after the two.
  xmw::Module w = two_instrument_song();
  const std::vector<int16_t> whole = render_module(w);
  ASSERT_TRUE(audible(whole));
  w.num_instruments_override = 31;
  {
    Loaded m(load_xm_module(w));
    ASSERT_NE(m.m, nullptr) << xm_load_error_text(xm_load_error());
    EXPECT_EQ(m->song->num_instruments, 31);
    EXPECT_EQ(m->song->missing_instruments, 29);
    EXPECT_EQ(m->song->instruments[1].num_samples, 1);
    for (int i = 2; i < 31; ++i) {
      EXPECT_EQ(m->song->instruments[i].num_samples, 0) << i;
      EXPECT_EQ(m->song->instruments[i].samples[0], &silent_sample) << i;
    }
    XmModuleInfo info{};
    ASSERT_EQ(xm_module_info(m.m, &info), 1);
    EXPECT_EQ(info.missing_instruments, 29);
  }
  EXPECT_EQ(render_module(w), whole);

  // Cut a few bytes into the second instrument's header: it and all after
  // it are empty; the first keeps its sample and sounds.
  xmw::XmLayout lay;
  std::vector<uint8_t> bytes = xmw::write_xm(two_instrument_song(), &lay);
  bytes.resize(lay.instrument_offsets[1] + 6);
  Loaded m(load_xm_bytes(bytes));
  ASSERT_NE(m.m, nullptr);
  EXPECT_EQ(m->song->missing_instruments, 1);
  EXPECT_EQ(m->song->instruments[0].num_samples, 1);
  EXPECT_EQ(m->song->instruments[0].samples[0]->data[0], 12000);
  EXPECT_EQ(m->song->instruments[1].num_samples, 0);
  EXPECT_TRUE(audible(render_bytes(bytes)));
}

TEST(LoaderFormats, PatternDataCutKeepsTheRowsRead) {
  // Version 1.03 puts the instruments first, so a file cut inside its last
  // pattern still has them (their data, after the patterns, is zeros).
  xmw::Module w = two_instrument_song();
  w.version = 0x0103;
  xmw::XmLayout lay;
  std::vector<uint8_t> bytes = xmw::write_xm(w, &lay);
  // Pattern 1 packs D-4 02 (3 bytes: mask, note, instrument), then
  // C-5 01 8C0 (5 bytes: mask and four), then 7 empty rows. Cut two bytes
  // into the second cell.
  const size_t data = lay.pattern_offsets[1] + 9;
  bytes.resize(data + 3 + 2);
  Loaded m(load_xm_bytes(bytes));
  ASSERT_NE(m.m, nullptr) << xm_load_error_text(xm_load_error());
  EXPECT_EQ(m->song->missing_instruments, 0);
  const Pattern& p = m->song->patterns[1];
  ASSERT_EQ(p.num_rows, 8);
  EXPECT_EQ(p.cells[0].note, 51);  // D-4, instrument 2
  EXPECT_EQ(p.cells[0].instrument, 2);
  EXPECT_EQ(p.cells[1].note, 0);  // the cut cell is empty
  EXPECT_EQ(p.cells[1].effect, 0);
  EXPECT_EQ(m->song->patterns[0].cells[0].note, 49);  // pattern 0 whole
  EXPECT_EQ(m->song->instruments[0].num_samples, 1);
  EXPECT_EQ(m->song->instruments[0].samples[0]->length, 256u);
  EXPECT_EQ(m->song->instruments[0].samples[0]->data[0], 0);
  render_bytes(bytes);  // plays (silence: no sample data)
}

// ---- header sizes ------------------------------------------------------------------

TEST(LoaderFormats, HeaderSizesThatCannotBeRightReadAsTheStandardOnes) {
  xmw::Module w = two_instrument_song();
  w.instruments.insert(w.instruments.begin() + 1, xmw::Instrument{});  // one without samples (29 bytes)
  w.patterns[0].at(0, 1).instrument = 3;
  const std::vector<int16_t> standard = render_module(w);
  ASSERT_TRUE(audible(standard));
  struct Case {
    uint32_t with_samples, without_samples, pattern;
  } cases[] = {
      {0x80000000u, 0xFFFFFF8Fu, 0x80000000u},
      {0xFFFFFF8Fu, 0x80000000u, 0xFFFFFF8Fu},
      {4, 0, 0},  // below the fields they must hold
  };
  for (const Case& c : cases) {
    xmw::XmLayout lay;
    std::vector<uint8_t> bytes = xmw::write_xm(w, &lay);
    xmw::put_u32(bytes, lay.instrument_offsets[0], c.with_samples);
    xmw::put_u32(bytes, lay.instrument_offsets[1], c.without_samples);
    xmw::put_u32(bytes, lay.instrument_offsets[2], c.with_samples);
    for (size_t p : lay.pattern_offsets) xmw::put_u32(bytes, p, c.pattern);
    Loaded m(load_xm_bytes(bytes));
    ASSERT_NE(m.m, nullptr) << c.with_samples << ": " << xm_load_error_text(xm_load_error());
    EXPECT_EQ(m->song->missing_instruments, 0);
    EXPECT_EQ(m->song->instruments[2].samples[0]->data[10], (6000 >> 8) * 256) << c.with_samples;
    EXPECT_EQ(m->song->instruments[2].volume_env_points, 0) << c.with_samples;
    EXPECT_EQ(m->song->instruments[0].volume_env_points, 3) << c.with_samples;
    EXPECT_EQ(render_bytes(bytes), standard) << c.with_samples;
  }
}

// ---- pattern header length and packed size ------------------------------------------

// A 4-channel song of one 64-row pattern (C-4 with instrument 1 at row 0,
// E-4 at row 9, channel 3) and one looped square instrument.
xmw::Module four_channel_song() {
  xmw::Module w;
  w.channels = 4;
  w.orders = {0};
  w.patterns.push_back(xmw::empty_pattern(4, 64));
  w.patterns[0].at(0, 0) = {49, 1, 0, 0, 0};
  w.patterns[0].at(9, 3) = {53, 1, 0, 0, 0};
  w.instruments.push_back(xmw::simple_instrument(square(12000)));
  return w;
}

// The packed bytes the writer makes of the first `cells` cells of w's
// first pattern.
std::vector<uint8_t> packed_bytes(xmw::Module w, int cells) {
  w.patterns[0].packed_cells = cells;
  xmw::XmLayout lay;
  const std::vector<uint8_t> bytes = xmw::write_xm(w, &lay);
  return {bytes.begin() + static_cast<long>(lay.pattern_offsets[0] + 9),
          bytes.begin() + static_cast<long>(lay.instrument_offsets[0])};
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void expect_four_channel_song(const XmModule* m, const char* what) {
  const Pattern& p = m->song->patterns[0];
  ASSERT_EQ(p.num_rows, 64) << what;
  EXPECT_EQ(p.cells[0].note, 49) << what;
  EXPECT_EQ(p.cells[0].instrument, 1) << what;
  EXPECT_EQ(p.cells[9 * 4 + 3].note, 53) << what;
  EXPECT_EQ(m->song->missing_instruments, 0) << what;
  ASSERT_EQ(m->song->instruments[0].num_samples, 1) << what;
  EXPECT_EQ(m->song->instruments[0].samples[0]->length, 256u) << what;
  EXPECT_EQ(m->song->instruments[0].samples[0]->data[0], 12000) << what;
}

TEST(LoaderFormats, PatternDataFollowsTheStatedHeaderLength) {
  // FastTracker 2 and both peers take the packed data after the header
  // length the pattern states; a length below 9, or one whose header would
  // end past the file, reads as the standard 9.
  const xmw::Module w = four_channel_song();
  const std::vector<int16_t> standard = render_module(w);
  ASSERT_TRUE(audible(standard));
  xmw::XmLayout lay;
  const std::vector<uint8_t> plain = xmw::write_xm(w, &lay);
  const uint32_t to_end = static_cast<uint32_t>(lay.end - lay.pattern_offsets[0]);
  for (uint32_t length : {10u, 272u, 0x10000u}) {  // headers that long in the file
    xmw::Module v = w;
    v.patterns[0].header_length = length;
    v.patterns[0].pad_header = true;
    const std::vector<uint8_t> bytes = xmw::write_xm(v);
    Loaded m(load_xm_bytes(bytes));
    ASSERT_NE(m.m, nullptr) << length << ": " << xm_load_error_text(xm_load_error());
    expect_four_channel_song(m.m, "padded header");
    EXPECT_EQ(render_bytes(bytes), standard) << length;
  }
  // Only the field changed: the header is 9 bytes in the file. Lengths
  // reaching past the end (by one byte, and beyond any file position) read
  // as 9.
  for (uint32_t length : {0u, 1u, 8u, to_end + 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> bytes = plain;
    xmw::put_u32(bytes, lay.pattern_offsets[0], length);
    Loaded m(load_xm_bytes(bytes));
    ASSERT_NE(m.m, nullptr) << length << ": " << xm_load_error_text(xm_load_error());
    expect_four_channel_song(m.m, "length read as 9");
    EXPECT_EQ(render_bytes(bytes), standard) << length;
  }
  // A header ending on the file's last byte lies within the file: nothing
  // follows it, so the cells are empty and the instrument is missing.
  std::vector<uint8_t> bytes = plain;
  xmw::put_u32(bytes, lay.pattern_offsets[0], to_end);
  Loaded m(load_xm_bytes(bytes));
  ASSERT_NE(m.m, nullptr) << xm_load_error_text(xm_load_error());
  EXPECT_EQ(m->song->patterns[0].cells[0].note, 0);
  EXPECT_EQ(m->song->missing_instruments, 1);
  EXPECT_EQ(m->song->instruments[0].num_samples, 0);
}

TEST(LoaderFormats, ShortPackedDataLeavesTheLaterCellsEmpty) {
  // A tracker's file: module header size 21 (the order table holds its one
  // entry), and the pattern's 44 bytes of packed data stop after row 9 (40
  // cells), the instrument following at once. Cells past the packed data
  // are empty; the instrument starts right after the stated packed size and
  // plays as in the file with whole patterns.
  const xmw::Module whole = four_channel_song();
  const std::vector<int16_t> expected = render_module(whole);
  ASSERT_TRUE(audible(expected));
  xmw::Module w = whole;
  w.header_size = 21;
  w.patterns[0].packed_cells = 40;
  w.patterns[0].at(20, 1) = {60, 1, 0, 0, 0};  // not in the file
  xmw::XmLayout lay;
  const std::vector<uint8_t> bytes = xmw::write_xm(w, &lay);
  ASSERT_EQ(lay.pattern_offsets[0], 81u);
  ASSERT_EQ(lay.instrument_offsets[0], 81u + 9 + 44);
  {
    Loaded m(load_xm_bytes(bytes));
    ASSERT_NE(m.m, nullptr) << xm_load_error_text(xm_load_error());
    expect_four_channel_song(m.m, "short packed data");
    EXPECT_EQ(m->song->patterns[0].cells[20 * 4 + 1].note, 0);
    for (int c = 40; c < 64 * 4; ++c) ASSERT_EQ(m->song->patterns[0].cells[c].instrument, 0) << c;
  }
  EXPECT_EQ(render_bytes(bytes), expected);

  // The stated packed size bounds the cells, whatever they would take.
  xmw::Module without_e4 = whole;
  without_e4.patterns[0].at(9, 3) = {};
  const std::vector<int16_t> expected_without_e4 = render_module(without_e4);
  const std::vector<uint8_t> short_data = packed_bytes(whole, 40);
  const std::vector<uint8_t> whole_data = packed_bytes(whole, 64 * 4);
  ASSERT_EQ(short_data.size(), 44u);
  struct Case {
    const char* what;
    std::vector<uint8_t> packed;  // the bytes between the header and the instrument
    uint16_t packed_size;
    bool e4_kept, instrument_kept;
  } cases[] = {
      // E-4's cell (0x83 53 1) is cut after its note: that cell is empty.
      {"cell across the stated size", {short_data.begin(), short_data.end() - 1}, 43, false, true},
      // Bytes the 256 cells do not take are skipped.
      {"bytes past the cells", cat(whole_data, {0x9F, 1, 2, 3, 4}), static_cast<uint16_t>(whole_data.size() + 5), true,
       true},
      // Cells 40 on read the instrument's bytes; the instrument would start
      // past the file, so it is missing. No byte outside the file is read.
      {"size past the file", short_data, 0xFFFF, true, false},
  };
  for (const Case& c : cases) {
    xmw::Module v = whole;
    v.patterns[0].raw_packed = true;
    v.patterns[0].packed = c.packed;
    v.patterns[0].packed_size_override = c.packed_size;
    const std::vector<uint8_t> file = xmw::write_xm(v);
    Loaded m(load_xm_bytes(file));
    ASSERT_NE(m.m, nullptr) << c.what << ": " << xm_load_error_text(xm_load_error());
    const Pattern& p = m->song->patterns[0];
    EXPECT_EQ(p.cells[0].note, 49) << c.what;
    EXPECT_EQ(p.cells[39].note, c.e4_kept ? 53 : 0) << c.what;
    EXPECT_EQ(m->song->missing_instruments, c.instrument_kept ? 0 : 1) << c.what;
    const std::vector<int16_t> pcm = render_bytes(file);
    if (c.instrument_kept) {
      EXPECT_EQ(m->song->instruments[0].samples[0]->data[0], 12000) << c.what;
      EXPECT_EQ(pcm, c.e4_kept ? expected : expected_without_e4) << c.what;
    } else {
      EXPECT_FALSE(audible(pcm)) << c.what;
    }
  }
}

// ---- FastTracker 2's own test module -------------------------------------------------

TEST(LoaderFormats, Ft2PatternHeaderOf272BytesPlays) {
  // pathead.xm states a pattern header of 272 bytes, filled with a note;
  // its cells and instrument follow that header.
  const char* env = std::getenv("XM_FT2_TESTS_DIR");
  const std::string dir = env && *env ? env : XM_SOURCE_DIR "/../shared/ft2-tests";
  const std::vector<uint8_t> bytes = read_file_bytes(dir + "/pathead.xm");
  if (bytes.empty())
    GTEST_SKIP() << dir << "/pathead.xm not found (set XM_FT2_TESTS_DIR to the FT2 test modules' folder)";
  ASSERT_EQ(xm_layout::get_u32(bytes, 60 + xm_layout::get_u32(bytes, 60)), 272u);
  {
    Loaded m(load_xm_bytes(bytes));
    ASSERT_NE(m.m, nullptr) << xm_load_error_text(xm_load_error());
    const Pattern& p = m->song->patterns[0];
    ASSERT_EQ(p.num_rows, 16);
    EXPECT_EQ(p.cells[0].note, 0x3D);
    EXPECT_EQ(p.cells[0].instrument, 1);
    EXPECT_EQ(p.cells[1].note, 0);
    EXPECT_EQ(p.cells[9 * 2].note, NOTE_KEY_OFF);
    EXPECT_EQ(m->song->missing_instruments, 0);
    ASSERT_EQ(m->song->instruments[0].num_samples, 1);
    EXPECT_GT(m->song->instruments[0].samples[0]->length, 0u);
  }
  EXPECT_TRUE(audible(render_bytes(bytes, 44100)));
}

// ---- format versions ---------------------------------------------------------------

TEST(LoaderFormats, Versions102And103PlayAs104) {
  xmw::Module w = two_instrument_song();
  const std::vector<int16_t> standard = render_module(w);
  ASSERT_TRUE(audible(standard));
  for (uint16_t version : {uint16_t{0x0103}, uint16_t{0x0102}}) {
    w.version = version;
    xmw::XmLayout lay;
    const std::vector<uint8_t> bytes = xmw::write_xm(w, &lay);
    ASSERT_LT(lay.instrument_offsets.back(), lay.pattern_offsets.front());
    ASSERT_GT(lay.sample_data_offsets.front().front(), lay.pattern_offsets.back());
    // The same parts in another order; 1.02 has one byte less per pattern header.
    EXPECT_EQ(bytes.size() + (version == 0x0102 ? 2 : 0), xmw::write_xm(two_instrument_song()).size());
    Loaded m(load_xm_bytes(bytes));
    ASSERT_NE(m.m, nullptr) << version << ": " << xm_load_error_text(xm_load_error());
    EXPECT_EQ(m->song->patterns[0].num_rows, 8);
    EXPECT_EQ(m->song->patterns[1].cells[1].effect, 8);
    EXPECT_EQ(m->song->instruments[1].samples[0]->loop_mode, LOOP_PINGPONG);
    EXPECT_EQ(render_bytes(bytes), standard) << version;
  }
  // 1.02 stores rows - 1 in one byte: 256 rows fit.
  w.patterns[1] = xmw::empty_pattern(2, 256);
  w.patterns[1].at(255, 0) = {49, 1, 0, 0, 0};
  Loaded m(load_xm_module(w));
  ASSERT_NE(m.m, nullptr);
  EXPECT_EQ(m->song->patterns[1].num_rows, 256);
  EXPECT_EQ(m->song->patterns[1].cells[255 * 2].note, 49);
}

// ---- 32 samples ----------------------------------------------------------------------

TEST(LoaderFormats, ThirtyTwoSamplesAndTheMapNamesAnyOfThem) {
  // Slots 0..30 quiet ramps, slot 31 the square; every note maps to 31. It
  // plays as an instrument whose only sample is that square.
  xmw::Instrument many;
  for (int s = 0; s < 31; ++s) many.samples.push_back(square(static_cast<int16_t>(100 + s), 64));
  many.samples.push_back(square(12000));
  many.note_map.fill(31);
  xmw::Module w = song({many});
  w.patterns[0].at(0, 1).instrument = 1;
  w.patterns[1].at(0, 0).instrument = 1;
  Loaded m(load_xm_module(w));
  ASSERT_NE(m.m, nullptr) << xm_load_error_text(xm_load_error());
  EXPECT_EQ(m->song->instruments[0].num_samples, 32);
  EXPECT_EQ(m->song->instruments[0].samples[20]->data[0], 120);
  EXPECT_EQ(m->song->instruments[0].samples[31]->data[0], 12000);

  xmw::Module one = song({xmw::simple_instrument(square(12000))});
  one.patterns = w.patterns;
  const std::vector<int16_t> expected = render_module(one);
  ASSERT_TRUE(audible(expected));
  EXPECT_EQ(render_module(w), expected);
}

// ---- ModPlug ADPCM -------------------------------------------------------------------

TEST(LoaderFormats, AdpcmRoundTripThroughTheWritersEncoder) {
  // A triangle whose steps are all in the table decodes exactly; a sine
  // comes within the table's coarsest step; odd and even lengths.
  xmw::Sample triangle;
  triangle.adpcm = true;
  int level = 0;
  for (int k = 0; k < 101; ++k) {  // odd length: the last byte holds one index
    level += (k % 40) < 20 ? 4 : -4;
    triangle.data.push_back(static_cast<int16_t>(level * 256));
  }
  xmw::Sample sine;
  sine.adpcm = true;
  for (int k = 0; k < 400; ++k)
    sine.data.push_back(static_cast<int16_t>(std::lround(100.0 * std::sin(2 * kPi * k / 50.0)) * 256));
  sine.loop_type = 1;
  sine.loop_start = 100;
  sine.loop_length = 200;

  xmw::Sample after = square(5000, 16, 2);  // the next instrument must land where it belongs
  xmw::Module w = song({xmw::simple_instrument(triangle), xmw::simple_instrument(sine), xmw::simple_instrument(after)});
  xmw::XmLayout lay;
  const std::vector<uint8_t> bytes = xmw::write_xm(w, &lay);
  // 16 + ceil(length / 2) bytes of data, then the next instrument.
  EXPECT_EQ(lay.instrument_offsets[1] - lay.sample_data_offsets[0][0], 16u + 51u);
  EXPECT_EQ(lay.instrument_offsets[2] - lay.sample_data_offsets[1][0], 16u + 200u);

  Loaded m(load_xm_bytes(bytes));
  ASSERT_NE(m.m, nullptr) << xm_load_error_text(xm_load_error());
  const Sample& t = *m->song->instruments[0].samples[0];
  ASSERT_EQ(t.length, 101u);
  for (uint32_t k = 0; k < t.length; ++k) ASSERT_EQ(t.data[k], triangle.data[k]) << k;
  EXPECT_EQ(t.data[101], 0);

  std::vector<int8_t> decoded;
  xmw::adpcm_encode(sine, &decoded);
  const Sample& s = *m->song->instruments[1].samples[0];
  ASSERT_EQ(s.length, 400u);
  EXPECT_EQ(s.loop_start, 100u);
  EXPECT_EQ(s.loop_length, 200u);
  int worst = 0;
  for (uint32_t k = 0; k < s.length; ++k) {
    ASSERT_EQ(s.data[k], decoded[k] * 256) << k;
    worst = std::max(worst, std::abs(s.data[k] / 256 - sine.data[k] / 256));
  }
  EXPECT_LE(worst, 32);                 // half the step between 64 and -64 at worst; in practice far less
  EXPECT_EQ(s.data[300], s.data[100]);  // forward-loop guard
  EXPECT_EQ(m->song->instruments[2].samples[0]->data[0], 5000);
  EXPECT_EQ(m->song->instruments[2].samples[0]->length, 32u);

  // A plain 8-bit sample of the decoded values plays the same.
  xmw::Sample plain_triangle = triangle, plain_sine = sine;
  plain_triangle.adpcm = plain_sine.adpcm = false;
  for (size_t k = 0; k < decoded.size(); ++k) plain_sine.data[k] = static_cast<int16_t>(decoded[k] * 256);
  xmw::Module plain = w;
  plain.instruments[0] = xmw::simple_instrument(plain_triangle);
  plain.instruments[1] = xmw::simple_instrument(plain_sine);
  const std::vector<int16_t> expected = render_module(plain);
  ASSERT_TRUE(audible(expected));
  EXPECT_EQ(render_bytes(bytes), expected);
}

TEST(LoaderFormats, AdpcmCutShortKeepsTheValuesDelivered) {
  xmw::Sample a;
  a.adpcm = true;
  for (int k = 0; k < 60; ++k) a.data.push_back(static_cast<int16_t>((k + 1) * 256));  // steps of 1
  xmw::XmLayout lay;
  std::vector<uint8_t> bytes = xmw::write_xm(song({xmw::simple_instrument(a)}), &lay);
  for (size_t keep : {size_t{0}, size_t{10}, size_t{16 + 7}}) {  // none, part of the table, 14 values
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(lay.sample_data_offsets[0][0] + keep));
    Loaded m(load_xm_bytes(cut));
    ASSERT_NE(m.m, nullptr) << keep;
    const Sample& s = *m->song->instruments[0].samples[0];
    ASSERT_EQ(s.length, 60u);
    const size_t delivered = keep > 16 ? 2 * (keep - 16) : 0;
    for (size_t k = 0; k < 60; ++k) ASSERT_EQ(s.data[k], k < delivered ? a.data[k] : 0) << keep << " value " << k;
  }
}

std::vector<std::vector<int32_t>> supplied_calls;
void record_supplier(void* buffer, int32_t bytes, int32_t bits, int32_t instrument, int32_t sample) {
  supplied_calls.push_back({bytes, bits, instrument, sample});
  std::memset(buffer, 1, static_cast<size_t>(bytes));
}

TEST(LoaderFormats, AdpcmWithASampleLoaderAsksForThePlainValues) {
  xmw::Sample a;
  a.adpcm = true;
  a.data.assign(77, 256);
  xmw::Module w = song({xmw::simple_instrument(a), xmw::simple_instrument(square(5000, 16, 2))});
  supplied_calls.clear();
  Loaded m(load_xm_module(w, record_supplier));
  ASSERT_NE(m.m, nullptr);
  ASSERT_EQ(supplied_calls.size(), 2u);
  EXPECT_EQ(supplied_calls[0], (std::vector<int32_t>{77, 8, 0, 0}));
  EXPECT_EQ(supplied_calls[1], (std::vector<int32_t>{64, 16, 1, 0}));
  EXPECT_EQ(m->song->instruments[0].samples[0]->data[76], 256);  // 8-bit 1, widened
  EXPECT_EQ(m->song->instruments[1].samples[0]->length, 32u);
  // A 16-bit sample marked 0xAD is plain 16-bit data.
  xmw::Sample marked = square(5000, 16, 2);
  marked.reserved_override = 0xAD;
  Loaded n(load_xm_module(song({xmw::simple_instrument(marked)})));
  ASSERT_NE(n.m, nullptr);
  EXPECT_EQ(n->song->instruments[0].samples[0]->data[8], -5000);
}

// ---- 64 channels ---------------------------------------------------------------------

TEST(LoaderFormats, SixtyFourChannelsPlayWithPartnersSixtyFourApart) {
  xmw::Module w;
  w.channels = 64;
  w.orders = {0};
  w.patterns.push_back(xmw::empty_pattern(64, 4));
  w.patterns[0].at(0, 63) = {49, 1, 0, 0, 0};
  w.patterns[0].at(1, 63) = {49, 1, 0, 0, 0};
  w.instruments.push_back(xmw::simple_instrument(square(12000)));
  {
    Loaded m(load_xm_module(w));
    ASSERT_NE(m.m, nullptr) << xm_load_error_text(xm_load_error());
    EXPECT_EQ(m->song->num_channels, 64);
  }
  ReplayHarness h(w);
  ASSERT_TRUE(h.ok());
  h.play_rows(1);
  EXPECT_EQ(h.voice(63).index, 63);
  h.tick();  // row 1: the retrigger moves channel 63 to its partner
  EXPECT_EQ(h.voice(63).index, 127);
  EXPECT_EQ(h.module()->voices[63].gain_right, 0);  // the old note fades on 63
  EXPECT_EQ(mixed_voices(64), 128);
  EXPECT_EQ(mixed_voices(33), 128);
  EXPECT_EQ(mixed_voices(32), 64);

  // The note on channel 63 of 64 sounds as on channel 0 of 1: both renders
  // mix the same voices (0..127 against 0..63, the rest silent).
  xmw::Module one;
  one.channels = 1;
  one.orders = {0};
  one.patterns.push_back(xmw::empty_pattern(1, 4));
  one.patterns[0].at(0, 0) = {49, 1, 0, 0, 0};
  one.patterns[0].at(1, 0) = {49, 1, 0, 0, 0};
  one.instruments = w.instruments;
  const std::vector<int16_t> expected = render_module(one, 30000);
  ASSERT_TRUE(audible(expected));
  EXPECT_EQ(render_module(w, 30000), expected);
}

// A real module's patterns spread over 64 columns (its channel c in column
// c * (64 / channels), the others empty), everything else as in the file;
// empty when a pattern would not fit its 16-bit packed size.
std::vector<uint8_t> spread_to_64_channels(const std::vector<uint8_t>& file, const xm_layout::Layout& l) {
  const size_t n = l.channels, step = 64 / n;
  std::vector<uint8_t> out(file.begin(), file.begin() + static_cast<long>(l.header_end));
  xm_layout::set_u16(out, xm_layout::CHANNELS_AT, 64);
  for (const xm_layout::PatternAt& p : l.patterns) {
    std::vector<uint8_t> packed;
    if (p.packed_size != 0) {
      size_t at = p.data;
      auto next = [&]() -> uint8_t { return at < file.size() ? file[at++] : 0; };
      for (size_t row = 0; row < p.rows; ++row) {
        std::vector<std::vector<uint8_t>> cells(64, std::vector<uint8_t>{0x80});
        for (size_t c = 0; c < n; ++c) {
          const uint8_t first = next();
          uint8_t fields[5] = {0, 0, 0, 0, 0};
          if (first & 0x80) {
            for (int k = 0; k < 5; ++k)
              if ((first >> k) & 1) fields[k] = next();
          } else {
            fields[0] = first;
            for (int k = 1; k < 5; ++k) fields[k] = next();
          }
          std::vector<uint8_t>& cell = cells[c * step];
          for (int k = 0; k < 5; ++k)
            if (fields[k]) {
              cell[0] = static_cast<uint8_t>(cell[0] | (1u << k));
              cell.push_back(fields[k]);
            }
        }
        for (const auto& cell : cells) packed.insert(packed.end(), cell.begin(), cell.end());
      }
      if (packed.size() > 0xFFFF) return {};
    }
    const size_t h = out.size();
    out.resize(h + 9, 0);
    xm_layout::set_u32(out, h, 9);
    xm_layout::set_u16(out, h + 5, p.rows);
    xm_layout::set_u16(out, h + 7, static_cast<uint16_t>(packed.size()));
    out.insert(out.end(), packed.begin(), packed.end());
  }
  const size_t instruments = l.instruments.empty() ? l.end : l.instruments.front().offset;
  out.insert(out.end(), file.begin() + static_cast<long>(instruments), file.end());
  return out;
}

TEST(LoaderFormats, RealModulesSpreadOver64ChannelsRenderTheSameBytes) {
  // Channels keep their order and their voices' order in the mix (firsts,
  // then partners), so the wide file sums the same floats in the same order.
  XM_REQUIRE_SHARED_MODULES();
  int tried = 0;
  for (const std::string& name : shared_module_files()) {
    const std::vector<uint8_t> file = read_file_bytes(shared_module_path(name));
    const xm_layout::Layout l = xm_layout::walk(file);
    if (!l.ok || l.channels < 1 || l.channels > 32) continue;
    const std::vector<uint8_t> wide = spread_to_64_channels(file, l);
    if (wide.empty()) continue;
    const std::vector<int16_t> expected = render_bytes(file, 5 * 44100);
    ASSERT_TRUE(audible(expected)) << name;
    EXPECT_EQ(render_bytes(wide, 5 * 44100), expected) << name;
    ++tried;
  }
  EXPECT_GT(tried, 0);
  std::printf("%d real modules spread over 64 channels\n", tried);
}

}  // namespace
