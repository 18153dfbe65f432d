// test_loader.cpp — the loader on well-formed input: writer -> loader ->
// records round trips, the packed-cell forms, missing patterns, instruments
// with and without samples, sample headers, delta decoding, guard values and
// the sample-loader path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "song/parser.h"
#include "replay/player.h"
#include "replay/clock.h"
#include "testing/alloc_hooks.h"
#include "xm_test_support.h"

using namespace xmplayer;

namespace {

// The smallest module the tests start from: order 0 names pattern 0, which has four empty rows,
// and there are no instruments. The channel count sets both the header field and the pattern's
// width, so a test that changes one must change the other.
xmw::Module one_pattern_module(int channels = 1) {
  xmw::Module m;
  m.channels = channels;
  m.orders = {0};
  m.patterns.push_back(xmw::empty_pattern(channels, 4));
  return m;
}

// Loop start and length are counted in sample values here, while raw_sample takes them in bytes. A
// loop of 1, 2 therefore covers data[1] and data[2].
xmw::Sample sample16(std::vector<int16_t> values, uint8_t loop_type = 0, uint32_t loop_start = 0,
                     uint32_t loop_length = 0) {
  xmw::Sample s;
  s.sixteen_bit = true;
  s.data = std::move(values);
  s.loop_type = loop_type;
  s.loop_start = loop_start;
  s.loop_length = loop_length;
  return s;
}

// A sample given as raw header fields (bytes) and raw file data.
xmw::Sample raw_sample(uint8_t type, uint32_t length_bytes, uint32_t loop_start_bytes, uint32_t loop_length_bytes,
                       std::vector<uint8_t> data) {
  // The overrides put the given numbers into the header whatever the data holds, so header and
  // data may disagree on purpose. The data bytes go to the file as they stand, which means the
  // loader reads them as deltas.
  xmw::Sample s;
  s.type_override = type;
  s.length_bytes_override = length_bytes;
  s.loop_start_bytes_override = loop_start_bytes;
  s.loop_length_bytes_override = loop_length_bytes;
  s.raw_data = true;
  s.raw = std::move(data);
  return s;
}

// A module whose only instrument holds the given samples.
xmw::Module module_with_samples(std::vector<xmw::Sample> samples) {
  // The samples land in instrument 0 in the order given, so tests find the k-th one at
  // instruments[0].samples[k].
  xmw::Module m = one_pattern_module();
  xmw::Instrument ins;
  ins.samples = std::move(samples);
  m.instruments.push_back(ins);
  return m;
}

// Neighbouring fields get different values where a mix-up is likely, such as 2, 3, 4, 5 for the
// four vibrato bytes, so reading one field in place of another shows up.
TEST(Loader, RoundTripKeepsHeaderPatternsInstrumentsAndSamples) {
  xmw::Module w;
  w.name = "round trip";
  w.channels = 3;
  w.restart_position = 1;
  w.flags = 0;
  w.speed = 4;
  w.bpm = 150;
  // The highest order entry is 1, so two patterns count as used, although the song is three
  // entries long.
  w.orders = {1, 0, 1};
  w.patterns.push_back(xmw::parse_pattern(3, 2, R"(
C-4 01 40 A0F | --- .. .. ... | B-7 02 .. F06
=== .. .. ... | --- .. 8F ... | D#1 .. .. 3FF
)"));
  w.patterns.push_back(xmw::empty_pattern(3, 16));
  // The loop covers indexes 1 and 2 and ends before the last value. The guard therefore replaces
  // -400 at index 3 with data[1], which is -200.
  xmw::Sample s = sample16({100, -200, 300, -400}, 1, 1, 2);
  s.volume = 48;
  s.finetune = -16;
  s.panning = 200;
  s.relative_note = -12;
  xmw::Instrument ins = xmw::simple_instrument(s);
  ins.note_map[5] = 1;
  ins.volume_env.points = {{0, 64}, {10, 32}, {20, 0}};
  ins.volume_env.sustain = 1;
  ins.volume_env.loop_start = 0;
  ins.volume_env.loop_end = 2;
  ins.volume_env.flags = 7;
  ins.panning_env.points = {{0, 32}, {5, 60}};
  ins.panning_env.flags = 1;
  ins.vibrato_type = 2;
  ins.vibrato_sweep = 3;
  ins.vibrato_depth = 4;
  ins.vibrato_rate = 5;
  ins.fadeout = 300;
  // Without sixteen_bit the sample is stored as 8-bit, so its values must be multiples of 256 to
  // come back unchanged: 0x100, 0x7F00 and -0x8000 are the bytes 1, 127 and -128.
  xmw::Sample s8;
  s8.data = {0x100, 0x7F00, -0x8000};
  ins.samples.push_back(s8);
  w.instruments.push_back(ins);

  Loaded m(load_xm_module(w));
  ASSERT_NE(m.m, nullptr) << xm_load_error_text(xm_load_error());
  EXPECT_EQ(xm_load_error(), XM_LOAD_OK);
  EXPECT_EQ(m->song->song_length, 3);
  EXPECT_EQ(m->song->restart_position, 1);
  EXPECT_EQ(m->song->num_channels, 3);
  EXPECT_EQ(m->song->num_patterns_used, 2);
  EXPECT_EQ(m->song->num_patterns_alloc, 2);
  EXPECT_EQ(m->song->num_instruments, 1);
  EXPECT_EQ(m->song->flags, 0);
  EXPECT_EQ(m->song->default_speed, 4);
  EXPECT_EQ(m->song->default_bpm, 150);
  EXPECT_EQ(m->song->order_table[0], 1);
  EXPECT_EQ(m->song->order_table[2], 1);
  EXPECT_EQ(m->song->default_global_volume, 64);
  EXPECT_EQ(m->tick_handler, &run_tick);
  EXPECT_EQ(m->song->sample_loader, nullptr);
  // Playback fields stay zero until play start (next_row/next_order are 0, not -1).
  EXPECT_EQ(m->clock.global_volume, 0);
  EXPECT_EQ(m->clock.next_row, 0);
  EXPECT_EQ(m->clock.next_order, 0);
  EXPECT_EQ(m->clock.frames_per_tick, 0);

  const Pattern& p0 = m->song->patterns[0];
  ASSERT_EQ(p0.num_rows, 2);
  const Cell* c = p0.cells;
  // Notes count from 1 at C-0, twelve to the octave: C-4 is 4 * 12 + 1 = 49, B-7 is 7 * 12 + 12 =
  // 96 and D#1 is 1 * 12 + 4 = 16. Cells are stored row by row, so row 1, channel 2 of three
  // channels is cell 1 * 3 + 2 = 5.
  EXPECT_EQ(c[0].note, 49);
  EXPECT_EQ(c[0].instrument, 1);
  EXPECT_EQ(c[0].volume, 0x40);
  EXPECT_EQ(c[0].effect, 10);
  EXPECT_EQ(c[0].param, 0x0F);
  EXPECT_EQ(c[2].note, 96);
  EXPECT_EQ(c[2].effect, 15);
  EXPECT_EQ(c[3].note, NOTE_KEY_OFF);
  EXPECT_EQ(c[4].volume, 0x8F);
  EXPECT_EQ(c[5].note, 16);
  EXPECT_EQ(c[5].param, 0xFF);
  EXPECT_EQ(m->song->patterns[1].num_rows, 16);
  for (int k = 0; k < 16 * 3; ++k) EXPECT_EQ(m->song->patterns[1].cells[k].note, 0);

  const Instrument& in = m->song->instruments[0];
  EXPECT_EQ(in.num_samples, 2);
  EXPECT_EQ(in.note_sample_map[5], 1);
  EXPECT_EQ(in.volume_env_points, 3);
  EXPECT_EQ(in.volume_envelope[1].tick, 10);
  EXPECT_EQ(in.volume_envelope[1].value, 32);
  EXPECT_EQ(in.volume_envelope[2].tick, 20);
  EXPECT_EQ(in.volume_env_sustain, 1);
  EXPECT_EQ(in.volume_env_loop_end, 2);
  EXPECT_EQ(in.volume_env_flags, 7);
  EXPECT_EQ(in.panning_env_points, 2);
  EXPECT_EQ(in.panning_envelope[1].value, 60);
  EXPECT_EQ(in.panning_env_flags, 1);
  EXPECT_EQ(in.vibrato_type, 2);
  EXPECT_EQ(in.vibrato_sweep, 3);
  EXPECT_EQ(in.vibrato_depth, 4);
  EXPECT_EQ(in.vibrato_rate, 5);
  // The loader doubles the fadeout of the file, so 300 becomes 600.
  EXPECT_EQ(in.fadeout, 600);
  // Slots without a sample point to the one shared silent_sample instead of being null, so the
  // check compares addresses.
  for (int k = 2; k < 16; ++k) EXPECT_EQ(in.samples[k], &silent_sample);

  const Sample& a = *in.samples[0];
  EXPECT_EQ(a.length, 4u);
  EXPECT_EQ(a.loop_start, 1u);
  EXPECT_EQ(a.loop_length, 2u);
  EXPECT_EQ(a.loop_mode, LOOP_FORWARD);
  EXPECT_EQ(a.bits, 16);
  EXPECT_EQ(a.volume, 48);
  EXPECT_EQ(a.finetune, -16);
  EXPECT_EQ(a.panning, 200);
  EXPECT_EQ(a.relative_note, -12);
  const int16_t want_a[] = {100, -200, 300, -200 /* guard = data[loop_start] */, 0, 0, 0, 0, 0, 0, 0, 0};
  // Twelve values are checked: the four of the sample, with the guard in the last, and the eight
  // zeroed spare slots that follow them.
  for (int k = 0; k < 12; ++k) EXPECT_EQ(a.data[k], want_a[k]) << k;

  const Sample& b = *in.samples[1];
  EXPECT_EQ(b.length, 3u);
  EXPECT_EQ(b.bits, 16);  // widened
  EXPECT_EQ(b.loop_mode, LOOP_NONE);
  // A sample without a loop is described as one spanning all of its data: start 0 and a loop
  // length equal to the sample's length.
  EXPECT_EQ(b.loop_start, 0u);
  EXPECT_EQ(b.loop_length, 3u);
  EXPECT_EQ(b.data[0], 0x100);
  EXPECT_EQ(b.data[1], 0x7F00);
  EXPECT_EQ(b.data[2], -0x8000);
  for (int k = 3; k < 11; ++k) EXPECT_EQ(b.data[k], 0) << k;
}

// Damaging one byte at a time, including the last at index 16, shows that a comparison stopping
// early would let a wrong file through.
TEST(Loader, MagicIsComparedOnAll17Bytes) {
  std::vector<uint8_t> good = xmw::write_xm(one_pattern_module());
  {
    Loaded m(load_xm_bytes(good));
    EXPECT_NE(m.m, nullptr);
  }
  for (size_t at : {size_t{0}, size_t{9}, size_t{15}, size_t{16}}) {
    std::vector<uint8_t> bad = good;
    // The replacement has to differ from the byte it overwrites, or the copy would still be a
    // valid file.
    bad[at] = at == 16 ? '!' : 'x';
    EXPECT_EQ(load_xm_bytes(bad), nullptr) << at;
    EXPECT_EQ(xm_load_error(), XM_LOAD_NOT_XM);
  }
  // Sixteen bytes are one short of the magic. Such a file, like an empty one, is reported as not
  // being XM rather than as truncated.
  EXPECT_EQ(load_xm_bytes(std::vector<uint8_t>(good.begin(), good.begin() + 16)), nullptr);
  EXPECT_EQ(xm_load_error(), XM_LOAD_NOT_XM);
  EXPECT_EQ(load_xm_bytes({}), nullptr);
  EXPECT_EQ(xm_load_error(), XM_LOAD_NOT_XM);
}

// A first byte with bit 7 set is a mask: bits 0 to 4 say which of note, instrument, volume, effect
// and param follow, in that order. With bit 7 clear, the byte is itself the note and the other
// four fields always follow.
TEST(Loader, PackedCellForms) {
  xmw::Module w = one_pattern_module(2);
  xmw::Pattern& p = w.patterns[0];
  // Four rows of two channels make eight cells, one for each packed form below. Adding a form
  // means adding room for it here.
  p.rows = 4;
  p.raw_packed = true;
  // clang-format off
  p.packed = {
      0x80,                 // empty cell, one byte
      0x00, 7, 8, 9, 10,    // no note, then the four other fields
      0x83, 97, 200,        // key off (97 -> 255), instrument above 128 -> 0
      0x82, 128,            // instrument 128 stays
      0xE0,                 // bits 5 and 6 are ignored: empty
      0x9F, 150, 1, 2, 3, 4,  // note 150 is kept as read
      0x90, 0x55,           // param only
      0x05, 0x81, 0, 0, 0,  // plain note 5 with instrument 0x81 (-> 0)
  };
  // clang-format on
  Loaded m(load_xm_module(w));
  ASSERT_NE(m.m, nullptr);
  const Cell* c = m->song->patterns[0].cells;
  // Collects the five fields as ints, so one comparison covers a whole cell and a failure prints
  // numbers instead of characters.
  auto cell = [&](int k) { return std::vector<int>{c[k].note, c[k].instrument, c[k].volume, c[k].effect, c[k].param}; };
  EXPECT_EQ(cell(0), (std::vector<int>{0, 0, 0, 0, 0}));
  EXPECT_EQ(cell(1), (std::vector<int>{0, 7, 8, 9, 10}));
  // Mask 0x83 has bits 0 and 1 set, so just note and instrument follow. Note 97 is turned into
  // 255, and instrument 200 is dropped to 0.
  EXPECT_EQ(cell(2), (std::vector<int>{255, 0, 0, 0, 0}));
  EXPECT_EQ(cell(3), (std::vector<int>{0, 128, 0, 0, 0}));
  EXPECT_EQ(cell(4), (std::vector<int>{0, 0, 0, 0, 0}));
  // Mask 0x9F sets all five field bits. Of the notes in this test only 97 is translated, so 150
  // arrives as it was written.
  EXPECT_EQ(cell(5), (std::vector<int>{150, 1, 2, 3, 4}));
  EXPECT_EQ(cell(6), (std::vector<int>{0, 0, 0, 0, 0x55}));
  EXPECT_EQ(cell(7), (std::vector<int>{5, 0, 0, 0, 0}));
}

TEST(Loader, PatternHeaderLengthAndPackedSizeZero) {
  xmw::Module w = one_pattern_module(2);
  w.orders = {0, 1};
  w.patterns[0].header_length = 20;  // the cell data follows the 20 bytes
  // Writes the extra header bytes as well, so the file really has 20 of them. Changing the length
  // field alone would leave the cells at byte 9.
  w.patterns[0].pad_header = true;
  w.patterns[0].rows = 1;
  // Assigned, not resized: GCC 12's -O3 reports the resize's construction
  // of the new cells as a write past the end (-Wstringop-overflow).
  w.patterns[0].cells.assign(2, xmw::Cell{});
  w.patterns[0].at(0, 1).note = 12;
  // Packed size 0: all empty, only the header is consumed (the next pattern
  // follows directly; a length below 9 reads as 9).
  w.patterns.push_back(xmw::parse_pattern(2, 3, ""));
  w.patterns[1].header_length = 0;
  w.patterns.push_back(xmw::parse_pattern(2, 2, "C-1 .. .. ... | D-1"));
  w.orders = {0, 1, 2};
  Loaded m(load_xm_module(w));
  ASSERT_NE(m.m, nullptr);
  // The note is found only when the packed cells are taken from byte 20 of the pattern header on.
  EXPECT_EQ(m->song->patterns[0].cells[1].note, 12);
  EXPECT_EQ(m->song->patterns[1].num_rows, 3);
  EXPECT_EQ(m->song->patterns[2].num_rows, 2);
  // C-1 is 12 + 1 = 13 and D-1 is 15. Finding them here shows that the empty pattern before took
  // exactly its nine header bytes; one more or less would shift this pattern's header.
  EXPECT_EQ(m->song->patterns[2].cells[0].note, 13);
  EXPECT_EQ(m->song->patterns[2].cells[1].note, 15);
}

TEST(Loader, PatternsTheOrderTableNamesButTheFileLacks) {
  xmw::Module w = one_pattern_module(2);
  // Pattern 0 keeps its four rows and patterns 1 to 3 are added with eight. The orders name
  // pattern 9, so ten patterns are needed and 4 to 9 have to be made by the loader.
  w.patterns.resize(4, xmw::empty_pattern(2, 8));
  w.orders = {0, 9, 3};
  w.orders.resize(200, 0);
  w.song_length_override = 3;  // entries beyond the song (here 0s, then 200 at [199]) play no part
  w.orders[199] = 200;
  Loaded m(load_xm_module(w));
  ASSERT_NE(m.m, nullptr);
  EXPECT_EQ(m->song->num_patterns_used, 10);
  EXPECT_EQ(m->song->num_patterns_alloc, 10);
  EXPECT_EQ(m->song->patterns[3].num_rows, 8);
  // The patterns made by the loader have 64 rows, which with two channels is 128 cells, all empty.
  // The pointer is asserted first because the loop below reads through it.
  for (int p = 4; p < 10; ++p) {
    EXPECT_EQ(m->song->patterns[p].num_rows, 64);
    ASSERT_NE(m->song->patterns[p].cells, nullptr);
    for (int k = 0; k < 64 * 2; ++k) EXPECT_EQ(m->song->patterns[p].cells[k].note, 0);
  }
}

TEST(Loader, PatternsBeyondTheSongAreKept) {
  xmw::Module w = one_pattern_module(1);
  w.patterns.resize(5, xmw::empty_pattern(1, 2));
  w.orders = {1};
  Loaded m(load_xm_module(w));
  ASSERT_NE(m.m, nullptr);
  // Used patterns are the highest order entry plus one, here 1 + 1 = 2, while the allocation
  // covers all five patterns in the file. The last one must be readable even though the song never
  // plays it.
  EXPECT_EQ(m->song->num_patterns_used, 2);
  EXPECT_EQ(m->song->num_patterns_alloc, 5);
  EXPECT_EQ(m->song->patterns[4].num_rows, 2);
}

TEST(Loader, InstrumentsWithoutSamplesAreFollowedAtTheirHeaderSize) {
  // An instrument without samples may state a header of different sizes. The second instrument is
  // found only if the loader moves on by exactly the stated size, so its contents are the real
  // check.
  for (uint32_t header_size : {29u, 33u, 263u}) {
    xmw::Module w = one_pattern_module();
    w.instruments.resize(1);
    w.instruments[0].header_size = header_size;
    w.instruments.push_back(xmw::simple_instrument(sample16({5, 6, 7})));
    Loaded m(load_xm_module(w));
    ASSERT_NE(m.m, nullptr) << header_size;
    const Instrument& empty = m->song->instruments[0];
    EXPECT_EQ(empty.num_samples, 0);
    for (int s = 0; s < 16; ++s) EXPECT_EQ(empty.samples[s], &silent_sample);
    EXPECT_EQ(empty.volume_env_flags, 0);
    ASSERT_EQ(m->song->instruments[1].num_samples, 1) << header_size;
    EXPECT_EQ(m->song->instruments[1].samples[0]->data[2], 7);
  }
}

TEST(Loader, ThirtyTwoSamplesLoadThirtyThreeFail) {
  xmw::Module w = one_pattern_module();
  xmw::Instrument ins;
  // Each sample holds its own index as its single value, so a sample loaded into the wrong slot is
  // noticed.
  for (int s = 0; s < 32; ++s) ins.samples.push_back(sample16({static_cast<int16_t>(s)}));
  w.instruments.push_back(ins);
  {
    Loaded m(load_xm_module(w));
    ASSERT_NE(m.m, nullptr);
    EXPECT_EQ(m->song->instruments[0].num_samples, 32);
    for (int s = 0; s < 32; ++s) {
      EXPECT_NE(m->song->instruments[0].samples[s], &silent_sample);
      EXPECT_EQ(m->song->instruments[0].samples[s]->data[0], s);
    }
  }
  // One sample more makes the whole load fail; the loader does not keep the first 32 and drop the
  // rest.
  w.instruments[0].samples.push_back(sample16({32}));
  EXPECT_EQ(load_xm_module(w), nullptr);
  EXPECT_EQ(xm_load_error(), XM_LOAD_TOO_MANY_SAMPLES);
}

TEST(Loader, FadeoutIsDoubledInSixteenBitsAndShortEnvelopesAreOff) {
  struct Case {
    uint16_t file;
    uint16_t loaded;
  };
  // The doubled value keeps its low 16 bits: 0x8000 * 2 = 0x10000 gives 0, and 0xFFFF * 2 =
  // 0x1FFFE gives 0xFFFE.
  for (Case c : {Case{0x8000, 0}, Case{256, 512}, Case{0xFFFF, 0xFFFE}, Case{0, 0}}) {
    xmw::Module w = one_pattern_module();
    xmw::Instrument ins = xmw::simple_instrument(sample16({1}));
    ins.fadeout = c.file;
    // One point is too few for an envelope. The loader clears the flags, which turns the envelope
    // off, but still reports the point count of 1.
    ins.volume_env.points = {{0, 64}};
    ins.volume_env.flags = 1;
    ins.panning_env.flags = 7;  // no points
    w.instruments.push_back(ins);
    Loaded m(load_xm_module(w));
    ASSERT_NE(m.m, nullptr);
    EXPECT_EQ(m->song->instruments[0].fadeout, c.loaded) << c.file;
    EXPECT_EQ(m->song->instruments[0].volume_env_points, 1);
    EXPECT_EQ(m->song->instruments[0].volume_env_flags, 0);
    EXPECT_EQ(m->song->instruments[0].panning_env_flags, 0);
  }
}

TEST(Loader, SampleTypes) {
  struct Case {
    uint8_t type;
    uint8_t loop_mode;
    uint8_t bits_before;
  };
  // Bits 0 and 1 choose the loop and bit 4 the width. Value 3 sets both loop bits and reads as
  // ping-pong; 0xEC is 1110 1100 in binary, with all three of those bits clear, so it is an 8-bit
  // sample without a loop.
  const Case cases[] = {
      {0x00, LOOP_NONE, 8},      {0x01, LOOP_FORWARD, 8}, {0x02, LOOP_PINGPONG, 8},
      {0x03, LOOP_PINGPONG, 8},  {0x10, LOOP_NONE, 16},   {0x11, LOOP_FORWARD, 16},
      {0x12, LOOP_PINGPONG, 16}, {0xEC, LOOP_NONE, 8},  // other bits are ignored
  };
  for (const Case& c : cases) {
    // 8 bytes of data, loop over bytes 2..5 (values 1..2 when 16-bit).
    xmw::Module w = module_with_samples({raw_sample(c.type, 8, 2, 4, std::vector<uint8_t>(8, 0))});
    // A zero-length sample keeps the file's bit count: check it on a second slot.
    w.instruments[0].samples.push_back(raw_sample(c.type, 0, 0, 0, {}));
    Loaded m(load_xm_module(w));
    ASSERT_NE(m.m, nullptr);
    const Sample& s = *m->song->instruments[0].samples[0];
    EXPECT_EQ(s.loop_mode, c.loop_mode) << int(c.type);
    EXPECT_EQ(s.bits, 16);
    // Header sizes are bytes and loaded sizes are values, so a 16-bit sample halves them: length
    // 8, start 2 and loop 4 become 4, 1 and 2.
    uint32_t scale = c.bits_before == 16 ? 2 : 1;
    EXPECT_EQ(s.length, 8 / scale);
    if (c.loop_mode == LOOP_NONE) {
      EXPECT_EQ(s.loop_start, 0u);
      EXPECT_EQ(s.loop_length, s.length);
    } else {
      EXPECT_EQ(s.loop_start, 2 / scale);
      EXPECT_EQ(s.loop_length, 4 / scale);
    }
    const Sample& z = *m->song->instruments[0].samples[1];
    // With no data there is nothing to widen, so bits still shows the width from the file and data
    // is null. The loop type is dropped too, since the loop length is 0.
    EXPECT_EQ(z.bits, c.bits_before);
    EXPECT_EQ(z.data, nullptr);
    EXPECT_EQ(z.length, 0u);
    EXPECT_EQ(z.loop_length, 0u);
    EXPECT_EQ(z.loop_mode, LOOP_NONE);
  }
}

TEST(Loader, SixteenBitLoopInBytesAndOddByteLengths) {
  // Length 10, loop start 2, loop length 6 (bytes) -> 5, 1, 3 values; 10
  // bytes consumed; guard at index 4. A following 16-bit sample of 7 bytes
  // has 3 values and consumes 6 bytes, so its 7th byte starts the next data.
  std::vector<uint8_t> d1 = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0};  // deltas 1: values 1..5
  std::vector<uint8_t> d2 = {10, 0, 0, 0, 0, 0, 0x33};       // values 10, 10, 10; 0x33 left over
  std::vector<uint8_t> d3 = {0x42};
  xmw::Module w = module_with_samples(
      {raw_sample(0x11, 10, 2, 6, d1), raw_sample(0x10, 7, 0, 0, d2), raw_sample(0x00, 1, 0, 0, d3)});
  Loaded m(load_xm_module(w));
  ASSERT_NE(m.m, nullptr);
  const Sample& a = *m->song->instruments[0].samples[0];
  EXPECT_EQ(a.length, 5u);
  EXPECT_EQ(a.loop_start, 1u);
  EXPECT_EQ(a.loop_length, 3u);
  // The loop covers indexes 1 to 3, so its guard belongs at 1 + 3 = 4, which is the sample's last
  // value.
  const int16_t want[] = {1, 2, 3, 4, 2 /* guard: data[1] replaces the 5 */, 0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(a.data[k], want[k]) << k;
  const Sample& b = *m->song->instruments[0].samples[1];
  EXPECT_EQ(b.length, 3u);
  EXPECT_EQ(b.data[2], 10);
  const Sample& c = *m->song->instruments[0].samples[2];
  EXPECT_EQ(c.length, 1u);
  EXPECT_EQ(c.data[0], 0x33 * 256);  // sample 2's 7th byte is read as sample 3's first
}

TEST(Loader, ZeroLengthLoopIsNoLoop) {
  xmw::Module w =
      module_with_samples({raw_sample(0x01, 4, 2, 0, {1, 1, 1, 1}), raw_sample(0x12, 4, 2, 1, {1, 0, 1, 0})});
  Loaded m(load_xm_module(w));
  ASSERT_NE(m.m, nullptr);
  for (int s = 0; s < 2; ++s) {
    const Sample& x = *m->song->instruments[0].samples[s];
    EXPECT_EQ(x.loop_mode, LOOP_NONE) << s;  // 16-bit: 1 byte halves to 0 values
    // The header gives a loop start of 2 bytes, but a dropped loop resets it to 0 rather than
    // keeping the unused number.
    EXPECT_EQ(x.loop_start, 0u);
    EXPECT_EQ(x.loop_length, x.length);
    // All values of both samples are nonzero, so a guard copied into this slot would be visible.
    EXPECT_EQ(x.data[x.length], 0);  // no guard
  }
}

// Each stored number is the difference from the value before it. 8-bit sums wrap at 256 before
// they are scaled by 256: 127 then 1 gives 128, which reads as -128 and becomes -32768.
TEST(Loader, DeltaDecoding) {
  struct Case {
    uint8_t type;
    std::vector<uint8_t> bytes;
    std::vector<int16_t> values;
  };
  const Case cases[] = {
      {0x00, {1, 1, 1}, {256, 512, 768}},
      {0x00, {127, 1}, {32512, -32768}},
      {0x00, {0xFF, 0xFF, 2}, {-256, -512, 0}},
      {0x10, {0xE8, 0x03, 0x0C, 0xFE}, {1000, 500}},      // 1000, -500
      {0x10, {0xFF, 0x7F, 0x01, 0x00}, {32767, -32768}},  // wraps modulo 65536
  };
  for (const Case& c : cases) {
    xmw::Module w = module_with_samples({raw_sample(c.type, static_cast<uint32_t>(c.bytes.size()), 0, 0, c.bytes)});
    Loaded m(load_xm_module(w));
    ASSERT_NE(m.m, nullptr);
    const Sample& s = *m->song->instruments[0].samples[0];
    ASSERT_EQ(s.length, c.values.size());
    for (size_t k = 0; k < c.values.size(); ++k) EXPECT_EQ(s.data[k], c.values[k]) << k;
  }
}

TEST(Loader, GuardValues) {
  struct Case {
    uint8_t loop_type;
    uint32_t start, length;
    std::vector<int16_t> data;
    int16_t guard;
    // The index of the guard, which is start + length: the slot just after the loop, either in the
    // spare area or inside the sample.
    uint32_t at;
  };
  const Case cases[] = {
      {1, 0, 3, {10, 20, 30}, 10, 3},      // forward: the loop's first value, in the first spare slot
      {2, 0, 3, {10, 20, 30}, 30, 3},      // ping-pong: the loop's last value repeated
      {1, 1, 2, {10, 20, 30, 40}, 20, 3},  // loop inside the sample: replaces the value after it
      {2, 1, 2, {10, 20, 30, 40}, 30, 3},
  };
  for (const Case& c : cases) {
    xmw::Module w = module_with_samples({sample16(c.data, c.loop_type, c.start, c.length)});
    Loaded m(load_xm_module(w));
    ASSERT_NE(m.m, nullptr);
    const Sample& s = *m->song->instruments[0].samples[0];
    EXPECT_EQ(s.data[c.at], c.guard) << int(c.loop_type) << " " << c.start;
    // The slot at s.length is left out because it holds the guard when the loop runs to the end of
    // the sample. The seven slots after it must stay zero in each case.
    for (uint32_t k = s.length + 1; k < s.length + 8; ++k) EXPECT_EQ(s.data[k], 0);
  }
}

// ---- the sample loader -------------------------------------------------------

struct SupplierCall {
  int32_t bytes, bits, instrument, sample;
};
// The callback has no parameter for user data, so its calls are recorded in this shared list. A
// test has to clear it before loading.
std::vector<SupplierCall> supplier_calls;

void supplier(void* buffer, int32_t bytes, int32_t bits, int32_t instrument, int32_t sample) {
  supplier_calls.push_back({bytes, bits, instrument, sample});
  auto* b = static_cast<uint8_t*>(buffer);
  // The check runs before anything is written and goes 16 bytes past the requested size, which
  // covers the room for eight spare 16-bit values.
  for (int32_t k = 0; k < bytes + 16; ++k) EXPECT_EQ(b[k], 0) << "buffer not zero-filled";
  // Plain values: 8-bit bytes 1, 2, 3...; 16-bit 100, 200, ... little-endian.
  if (bits == 8) {
    for (int32_t k = 0; k < bytes; ++k) b[k] = static_cast<uint8_t>(k + 1);
  } else {
    for (int32_t k = 0; k < bytes / 2; ++k) {
      uint16_t v = static_cast<uint16_t>((k + 1) * 100);
      b[2 * k] = static_cast<uint8_t>(v & 0xFF);
      b[2 * k + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
}

TEST(Loader, SampleLoaderSuppliesPlainDataAndTheFileIsSkipped) {
  xmw::Module w = one_pattern_module();
  xmw::Sample s8;
  // These values differ from what the supplier writes, so data taken from the file by mistake
  // would show.
  s8.data = {0x7F00, 0x7F00, 0x7F00};
  s8.loop_type = 1;
  s8.loop_length = 3;
  xmw::Instrument first;
  // The empty sample gets no call but still counts as a slot, so the third sample is reported as
  // number 2. The empty instrument below counts in the same way, making the last one number 2.
  first.samples = {s8, xmw::Sample{} /* length 0: no call */, sample16({9, 9}, 2, 0, 2)};
  w.instruments.push_back(first);
  w.instruments.emplace_back();  // no samples
  w.instruments.push_back(xmw::simple_instrument(sample16({1, 2, 3, 4})));
  // With the supplier, whatever the file holds is skipped unread; the next
  // instrument is found after it all the same.
  supplier_calls.clear();
  Loaded m(load_xm_module(w, supplier));
  ASSERT_NE(m.m, nullptr) << xm_load_error_text(xm_load_error());
  EXPECT_EQ(m->song->sample_loader, &supplier);
  ASSERT_EQ(supplier_calls.size(), 3u);
  EXPECT_EQ(supplier_calls[0].bytes, 3);
  EXPECT_EQ(supplier_calls[0].bits, 8);
  EXPECT_EQ(supplier_calls[0].instrument, 0);
  EXPECT_EQ(supplier_calls[0].sample, 0);
  EXPECT_EQ(supplier_calls[1].bytes, 4);
  EXPECT_EQ(supplier_calls[1].bits, 16);
  EXPECT_EQ(supplier_calls[1].instrument, 0);
  EXPECT_EQ(supplier_calls[1].sample, 2);
  EXPECT_EQ(supplier_calls[2].bytes, 8);
  EXPECT_EQ(supplier_calls[2].instrument, 2);
  EXPECT_EQ(supplier_calls[2].sample, 0);
  const Sample& a = *m->song->instruments[0].samples[0];
  EXPECT_EQ(a.bits, 16);
  // The supplied bytes 1, 2, 3 are only scaled by 256. Read as deltas they would sum to 1, 3, 6
  // and give 256, 768, 1536.
  EXPECT_EQ(a.data[0], 256);  // widened, not delta-decoded
  EXPECT_EQ(a.data[1], 512);
  EXPECT_EQ(a.data[2], 768);
  EXPECT_EQ(a.data[3], 256);  // forward guard
  const Sample& b = *m->song->instruments[0].samples[2];
  EXPECT_EQ(b.data[0], 100);
  EXPECT_EQ(b.data[1], 200);
  EXPECT_EQ(b.data[2], 200);  // ping-pong guard
  EXPECT_EQ(m->song->instruments[2].samples[0]->length, 4u);
  EXPECT_EQ(m->song->instruments[2].samples[0]->data[3], 400);
}

// ---- a file that delivers less than it promised ---------------------------------
// The loader probes that the sample data is there, then reads it in one call.
// A file whose read then delivers less (a file cut while it is read, a pipe)
// leaves the values it did not deliver zero; a failing read (-1) leaves all.

struct ShortFile {
  // An open handle holds nothing but its position. The contents come from short_file_bytes, which
  // must be filled before the load.
  size_t position = 0;
};
std::vector<uint8_t> short_file_bytes;
// A read is picked out by the size it asks for, so a test must choose a size that no other read
// uses. The value -1 switches this off, because short_read returns early for counts that are not
// positive.
int32_t short_read_count = -1;  // the read of this many bytes delivers short_read_result
int32_t short_read_result = 0;

void* short_open(const char*) { return new ShortFile; }
int32_t short_close(void* handle) {
  delete static_cast<ShortFile*>(handle);
  return 0;
}
// Works out what the file can still deliver, then lets the chosen read override that number. The
// override is applied after the limit, so short_read_result must not exceed the bytes that remain.
// Zero or -1 is returned with the buffer and position untouched; with 500 of 777, 500 bytes are
// copied and the position moves by 500.
int32_t short_read(void* buffer, int32_t count, void* handle) {
  ShortFile* f = static_cast<ShortFile*>(handle);
  if (count <= 0 || f->position >= short_file_bytes.size()) return 0;
  int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(count), short_file_bytes.size() - f->position));
  if (count == short_read_count) n = short_read_result;
  if (n <= 0) return n;
  std::memcpy(buffer, short_file_bytes.data() + f->position, static_cast<size_t>(n));
  f->position += static_cast<size_t>(n);
  return n;
}
// Origin 1 counts from the current position and any other value from the start. A target before
// the start becomes 0, while one past the end is accepted and makes the next read return 0.
int32_t short_seek(void* handle, int32_t offset, int32_t origin) {
  ShortFile* f = static_cast<ShortFile*>(handle);
  const int64_t base = origin == 1 ? static_cast<int64_t>(f->position) : 0;
  f->position = static_cast<size_t>(std::max<int64_t>(0, base + offset));
  return 0;
}
int32_t short_tell(void* handle) { return static_cast<int32_t>(static_cast<ShortFile*>(handle)->position); }

TEST(Loader, SampleDataReadShorterThanTheProbePromisedLeavesZeros) {
  // 777 bytes (a count no header read has) of delta 1: values 1, 2, 3, ...
  // as signed 8-bit, widened to 256, 512, 768, ...; 16-bit: 777 bytes are
  // 388 values of delta 0x0101.
  struct Case {
    uint8_t type;
    int32_t delivered;
    uint32_t values_kept;
  };
  // In the 16-bit case, 501 bytes hold 250 whole values and one stray byte, and the value that
  // byte began stays zero.
  const Case cases[] = {{0x00, 500, 500}, {0x00, 0, 0}, {0x00, -1, 0}, {0x10, 501, 250}, {0x10, -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.type ? "16-bit" : "8-bit") << ", read delivers " << c.delivered);
    xmw::Module w = module_with_samples({raw_sample(c.type, 777, 0, 0, std::vector<uint8_t>(777, 1))});
    short_file_bytes = xmw::write_xm(w);
    // This must equal the size the loader asks for, or the short read never happens: 777 / 2 = 388
    // values, which are 776 bytes.
    short_read_count = c.type ? 776 : 777;  // whole values only
    short_read_result = c.delivered;
    xm_set_file_callbacks(short_open, short_close, short_read, short_seek, short_tell);
    Loaded m(xm_load("short", nullptr));
    // Switched off right after the load, so that no later read of the same size is cut.
    short_read_count = -1;
    ASSERT_NE(m.m, nullptr) << xm_load_error_text(xm_load_error());
    const Sample& s = *m->song->instruments[0].samples[0];
    const uint32_t length = c.type ? 388u : 777u;
    ASSERT_EQ(s.length, length);
    for (uint32_t k = 0; k < length; ++k) {
      // The k-th sum is (k + 1) times the delta, wrapped to the sample's width. In 8 bits, k = 127
      // gives 128, read as -128 and scaled to -32768.
      const int32_t value = c.type ? static_cast<int16_t>(static_cast<uint16_t>(0x0101 * (k + 1)))
                                   : static_cast<int8_t>(static_cast<uint8_t>(k + 1)) * 256;
      // Values that did not arrive must be zero, not the last sum held on. After 500 bytes that
      // sum is 500 - 256 = 244, read as -12, which would fill the rest with -3072 if missing bytes
      // were decoded as zero deltas.
      ASSERT_EQ(s.data[k], k < c.values_kept ? value : 0) << "value " << k;
    }
  }
  // The callbacks are global, so the memory files are put back for the tests that follow.
  install_memory_files();
}

// The sample header is read after the loader has made sure the file holds
// it; a read that then delivers less fails the load as truncated, with
// nothing left allocated.
TEST(Loader, SampleHeaderReadShorterThanTheSizeCheckPromisedFailsTheLoad) {
  xmw::Module w = module_with_samples({sample16({1, 2, 3}), sample16({4, 5})});
  short_file_bytes = xmw::write_xm(w);
  short_read_count = 14;  // the sample header's first fields: no other read asks for 14 bytes
  // The count is taken before the first attempt, and each failed load has to bring it back to this
  // number.
  const long live = alloc_live();
  // One byte too few, nothing at all and a read error are all reported in the same way, as
  // truncated.
  for (int32_t delivered : {13, 0, -1}) {
    short_read_result = delivered;
    xm_set_file_callbacks(short_open, short_close, short_read, short_seek, short_tell);
    EXPECT_EQ(xm_load("short", nullptr), nullptr) << delivered;
    EXPECT_EQ(xm_load_error(), XM_LOAD_TRUNCATED) << delivered;
    EXPECT_EQ(alloc_live(), live) << delivered;
  }
  short_read_count = -1;
  install_memory_files();
}

// ---- API edges -----------------------------------------------------------------

TEST(Loader, OpenFailuresAndErrorTexts) {
  // With no callbacks set, the load gives its own error, distinct from the one for a file that
  // cannot be opened.
  xm_set_file_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(xm_load("mem:anything", nullptr), nullptr);
  EXPECT_EQ(xm_load_error(), XM_LOAD_NO_CALLBACKS);
  install_memory_files();
  EXPECT_EQ(xm_load("mem:no-such-file", nullptr), nullptr);
  EXPECT_EQ(xm_load_error(), XM_LOAD_OPEN_FAILED);
  EXPECT_EQ(xm_load("/no/such/dir/track.xm", nullptr), nullptr);
  EXPECT_EQ(xm_load_error(), XM_LOAD_OPEN_FAILED);
  EXPECT_EQ(xm_load(nullptr, nullptr), nullptr);
  EXPECT_EQ(xm_load_error(), XM_LOAD_OPEN_FAILED);
  EXPECT_EQ(xm_free(nullptr), 0);

  std::vector<std::string> texts;
  // Walks the codes as one unbroken range, so a new code placed between these two is checked too:
  // it needs a text that is not empty and differs from all earlier ones.
  for (int code = XM_LOAD_OK; code <= XM_LOAD_OUT_OF_MEMORY; ++code) {
    std::string t = xm_load_error_text(code);
    EXPECT_FALSE(t.empty());
    for (const std::string& other : texts) EXPECT_NE(t, other);
    texts.push_back(t);
  }
  EXPECT_STREQ(xm_load_error_text(XM_LOAD_NOT_XM), "not an XM file");
  EXPECT_STREQ(xm_load_error_text(-1), "unknown error");
}

// Opens the reader and calls parse_song directly, so the half-built song can still be examined
// after the failure.
TEST(Loader, ParseSongLeavesPartialAllocationsForRelease) {
  xmw::Module w = one_pattern_module();
  w.instruments.push_back(xmw::simple_instrument(sample16({1, 2})));
  xmw::Instrument too_many;
  too_many.samples.assign(33, sample16({3}));
  w.instruments.push_back(too_many);  // refused here, after the first instrument
  std::vector<uint8_t> bytes = xmw::write_xm(w);
  install_memory_files();
  register_memory_file("partial", bytes);
  ByteReader* r = reader_open("mem:partial");
  ASSERT_NE(r, nullptr);
  // Zeroed memory gives every field the parse does not reach a known value before the song is
  // released.
  auto* song = static_cast<Song*>(alloc_zeroed(1, sizeof(Song)));
  ASSERT_NE(song, nullptr);
  EXPECT_EQ(parse_song(song, r), 0);
  EXPECT_EQ(xm_load_error(), XM_LOAD_TOO_MANY_SAMPLES);
  EXPECT_NE(song->patterns, nullptr);
  EXPECT_NE(song->instruments, nullptr);
  // The first instrument was complete before the second was refused, so it is still in place and
  // has to be released as well.
  EXPECT_EQ(song->instruments[0].num_samples, 1);
  // The reader and the song are released separately, since a failed parse_song leaves both to its
  // caller.
  reader_close(r);
  release_song(song);  // releases what the parse left (the leak check proves it)
  unregister_memory_file("partial");
}

}  // namespace
