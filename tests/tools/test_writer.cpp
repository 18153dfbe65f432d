// test_writer.cpp — the XM writer's own bytes: header layout, cell packing,
// delta coding, the compact pattern text and the raw overrides. (Round
// trips through the loader are in test_loader*.cpp.)
#include <gtest/gtest.h>

#include <stdexcept>

#include "tools/xm_writer/xm_writer.h"

namespace {

// Builds a little-endian value from two bytes. The checked at() throws std::out_of_range for an
// offset past the end, so a file that came out too short fails the test here instead of being read
// outside its buffer.
uint16_t rd16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
  return rd16(b, at) | (static_cast<uint32_t>(rd16(b, at + 2)) << 16);
}

// Shared input whose shape many expected numbers rest on. The first pattern has four rows but text
// for two, so rows 2 and 3 stay empty; the second has eight empty rows. There are no instruments,
// and tests that need one add it. Changing a cell, the orders or a row count shifts the offsets
// and byte lists checked below.
xmw::Module two_channel_module() {
  xmw::Module m;
  m.name = "writer test";
  m.channels = 2;
  m.speed = 3;
  m.bpm = 140;
  m.restart_position = 1;
  m.orders = {0, 1, 0};
  m.patterns.push_back(xmw::parse_pattern(2, 4, R"(
C-4 01 40 A0F | --- .. .. ...
=== .. .. ... | C#5 02 .. F06
)"));
  m.patterns.push_back(xmw::empty_pattern(2, 8));
  return m;
}

TEST(Writer, HeaderFieldsLandAtTheirOffsets) {
  std::vector<uint8_t> b = xmw::write_xm(two_channel_module());
  EXPECT_EQ(std::string(b.begin(), b.begin() + 17), "Extended Module: ");
  EXPECT_EQ(std::string(b.begin() + 17, b.begin() + 28), "writer test");
  EXPECT_EQ(b[37], 0x1A);
  EXPECT_EQ(rd16(b, 58), 0x0104);
  // The header size counts from its own offset 60: 20 bytes of fields up to offset 79 plus a
  // 256-byte order table gives 276. The order table therefore starts at byte 80.
  EXPECT_EQ(rd32(b, 60), 276u);
  EXPECT_EQ(rd16(b, 64), 3);  // song length
  EXPECT_EQ(rd16(b, 66), 1);  // restart
  EXPECT_EQ(rd16(b, 68), 2);  // channels
  EXPECT_EQ(rd16(b, 70), 2);  // patterns
  EXPECT_EQ(rd16(b, 72), 0);  // instruments
  EXPECT_EQ(rd16(b, 74), 1);  // linear
  EXPECT_EQ(rd16(b, 76), 3);
  EXPECT_EQ(rd16(b, 78), 140);
  EXPECT_EQ(b[80], 0);
  EXPECT_EQ(b[81], 1);
  EXPECT_EQ(b[82], 0);
}

TEST(Writer, PacksCellsAsFastTrackerDoes) {
  xmw::XmLayout lay;
  std::vector<uint8_t> b = xmw::write_xm(two_channel_module(), &lay);
  ASSERT_EQ(lay.pattern_offsets.size(), 2u);
  size_t p = lay.pattern_offsets[0];
  // Nine bytes are length (4), packing type (1), rows (2) and packed size (2).
  EXPECT_EQ(rd32(b, p), 9u);
  EXPECT_EQ(b[p + 4], 0);
  EXPECT_EQ(rd16(b, p + 5), 4);
  // clang-format off
  const std::vector<uint8_t> cells = {
      49, 1, 0x40, 10, 0x0F,      // all five fields: plain bytes (C-4 = 4 * 12 + 1)
      0x80,                       // empty
      0x81, 97,                   // key off alone
      0x80 | 0x1B, 62, 2, 15, 6,  // note, instrument, effect, param (C#5 = 62)
      0x80, 0x80, 0x80, 0x80};    // rows 2 and 3
  // clang-format on
  EXPECT_EQ(rd16(b, p + 7), cells.size());
  // The range runs to the start of the next pattern, so stray bytes after the packed cells would
  // fail the comparison too.
  EXPECT_EQ(
      std::vector<uint8_t>(b.begin() + static_cast<long>(p) + 9, b.begin() + static_cast<long>(lay.pattern_offsets[1])),
      cells);
  // An all-empty pattern has packed size 0 and no data.
  size_t q = lay.pattern_offsets[1];
  EXPECT_EQ(rd16(b, q + 5), 8);
  EXPECT_EQ(rd16(b, q + 7), 0);
  EXPECT_EQ(lay.end, q + 9);
}

TEST(Writer, DeltaCodesEightAndSixteenBitSamples) {
  xmw::Module m;
  m.channels = 1;
  m.orders = {0};
  m.patterns.push_back(xmw::empty_pattern(1));
  xmw::Sample s8;
  // An 8-bit sample keeps just the high byte of each 16-bit value, and the deltas are taken
  // between those bytes: 1, 2 - 1, 3 - 2, -128 - 3.
  s8.data = {256, 512, 768, -32768};  // high bytes 1, 2, 3, -128
  s8.loop_type = 1;
  s8.loop_start = 1;
  s8.loop_length = 2;
  xmw::Sample s16;
  s16.sixteen_bit = true;
  s16.data = {1000, 500, -1};
  s16.loop_type = 2;
  s16.loop_start = 1;
  s16.loop_length = 2;
  xmw::Instrument ins = xmw::simple_instrument(s8);
  ins.samples.push_back(s16);
  m.instruments.push_back(ins);
  xmw::XmLayout lay;
  std::vector<uint8_t> b = xmw::write_xm(m, &lay);
  size_t i0 = lay.instrument_offsets.at(0);
  EXPECT_EQ(rd32(b, i0), 263u);
  EXPECT_EQ(rd16(b, i0 + 27), 2);
  size_t h0 = lay.sample_header_offsets[0][0], h1 = lay.sample_header_offsets[0][1];
  // Both 40-byte sample headers come directly after the instrument header, and the data of both
  // samples follows them in the same order.
  EXPECT_EQ(h0, i0 + 263);
  EXPECT_EQ(h1, h0 + 40);
  EXPECT_EQ(rd32(b, h0), 4u);
  EXPECT_EQ(rd32(b, h0 + 4), 1u);
  EXPECT_EQ(rd32(b, h0 + 8), 2u);
  EXPECT_EQ(b[h0 + 14], 0x01);
  EXPECT_EQ(rd32(b, h1), 6u);  // 16-bit lengths in bytes
  // Loop points are given in values but stored in bytes, so a 16-bit start of 1 becomes 2 and a
  // length of 2 becomes 4. The 8-bit sample above keeps its numbers.
  EXPECT_EQ(rd32(b, h1 + 4), 2u);
  EXPECT_EQ(rd32(b, h1 + 8), 4u);
  // Loop type 2 in the low bits, plus 0x10 for sixteen bits.
  EXPECT_EQ(b[h1 + 14], 0x12);
  size_t d0 = lay.sample_data_offsets[0][0], d1 = lay.sample_data_offsets[0][1];
  EXPECT_EQ(d0, h1 + 40);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + static_cast<long>(d0), b.begin() + static_cast<long>(d1)),
            (std::vector<uint8_t>{1, 1, 1, 0x7D}));  // -128 - 3 = -131 = 0x7D mod 256
  EXPECT_EQ(static_cast<int16_t>(rd16(b, d1)), 1000);
  // Deltas of 1000, 500, -1 are 1000, -500, -501. The cast is needed because rd16 returns an
  // unsigned value.
  EXPECT_EQ(static_cast<int16_t>(rd16(b, d1 + 2)), -500);
  EXPECT_EQ(static_cast<int16_t>(rd16(b, d1 + 4)), -501);
  EXPECT_EQ(lay.end, d1 + 6);
}

TEST(Writer, EarlyVersionsPutTheHeadersFirstAndVersion102ShortensPatternHeaders) {
  xmw::Module m = two_channel_module();
  xmw::Sample s;
  s.data = {0x100, 0x200};
  m.instruments.push_back(xmw::simple_instrument(s));
  m.version = 0x0102;
  xmw::XmLayout lay;
  const std::vector<uint8_t> b = xmw::write_xm(m, &lay);
  EXPECT_EQ(rd16(b, 58), 0x0102);
  EXPECT_EQ(lay.instrument_offsets[0], lay.header_end);  // instrument and sample headers first
  EXPECT_EQ(lay.pattern_offsets[0], lay.sample_header_offsets[0][0] + 40);
  const size_t p1 = lay.pattern_offsets[1];
  EXPECT_EQ(rd32(b, p1), 8u);  // 8-byte header: length, packing, rows - 1, packed size
  // The row count takes one byte here and is stored less one, so 8 rows become 7.
  EXPECT_EQ(b[p1 + 5], 7);
  EXPECT_EQ(rd16(b, p1 + 6), 0);
  EXPECT_EQ(lay.sample_data_offsets[0][0], p1 + 8);  // all sample data after the patterns
  EXPECT_EQ(b.size(), p1 + 8 + 2);
  // 257 rows would need 256 in that single byte, so the writer has to throw rather than wrap to 0.
  m.patterns[1] = xmw::empty_pattern(2, 257);
  EXPECT_THROW(xmw::write_xm(m), std::invalid_argument);
}

TEST(Writer, AdpcmSamplesCarryTheirTableAndTwoIndicesPerByte) {
  xmw::Sample s;
  s.adpcm = true;
  // The first step is taken from 0. Index 8 for the step -1 depends on the sample's default table.
  s.data = {1 * 256, 3 * 256, 2 * 256};  // steps +1, +2, -1: indices 1, 2, 8
  xmw::Module m = two_channel_module();
  m.instruments.push_back(xmw::simple_instrument(s));
  xmw::XmLayout lay;
  const std::vector<uint8_t> b = xmw::write_xm(m, &lay);
  const size_t h = lay.sample_header_offsets[0][0], d = lay.sample_data_offsets[0][0];
  EXPECT_EQ(rd32(b, h), 3u);   // the length in values
  EXPECT_EQ(b[h + 17], 0xAD);  // the reserved byte marks ADPCM
  for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<int8_t>(b[d + i]), s.adpcm_table[i]) << i;
  EXPECT_EQ(b[d + 16], 0x21);  // low nibble first
  EXPECT_EQ(b[d + 17], 0x08);  // an odd length leaves the last high nibble 0
  // 16 table bytes plus two bytes for three indices.
  EXPECT_EQ(b.size(), d + 18);
  std::vector<int8_t> decoded;
  // adpcm_encode returns one index per value, before the writer packs them in pairs; the second
  // argument receives the running sum of the chosen steps.
  EXPECT_EQ(xmw::adpcm_encode(s, &decoded), (std::vector<uint8_t>{1, 2, 8}));
  EXPECT_EQ(decoded, (std::vector<int8_t>{1, 3, 2}));
}

TEST(Writer, InstrumentWithoutSamplesIsItsHeaderSize) {
  xmw::Module m;
  m.channels = 1;
  m.orders = {0};
  m.patterns.push_back(xmw::empty_pattern(1));
  m.instruments.resize(2);
  m.instruments[1].header_size = 263;
  xmw::XmLayout lay;
  std::vector<uint8_t> b = xmw::write_xm(m, &lay);
  EXPECT_EQ(lay.instrument_offsets[1] - lay.instrument_offsets[0], 29u);
  EXPECT_EQ(lay.end - lay.instrument_offsets[1], 263u);
  EXPECT_EQ(rd16(b, lay.instrument_offsets[1] + 27), 0);
}

TEST(Writer, PatternTextForms) {
  // The newline right after the opening parenthesis does not count as a row. Cells and trailing
  // fields may be left out, and lower case is accepted.
  xmw::Pattern p = xmw::parse_pattern(3, 64, R"(
C-0 .. .. ... | B-7 80 FF Z00 | ===
   |   d#3 0a

--- .. 10
)");
  EXPECT_EQ(p.at(0, 0).note, 1);
  // B-7 = 7 * 12 + 11 + 1, the highest note; key off takes the next number, 97.
  EXPECT_EQ(p.at(0, 1).note, 96);
  EXPECT_EQ(p.at(0, 1).instrument, 0x80);
  EXPECT_EQ(p.at(0, 1).volume, 0xFF);
  EXPECT_EQ(p.at(0, 1).effect, 35);
  EXPECT_EQ(p.at(0, 2).note, 97);
  EXPECT_EQ(p.at(1, 1).note, 40);  // D#3 = 3 * 12 + 3 + 1
  EXPECT_EQ(p.at(1, 1).instrument, 10);
  EXPECT_EQ(p.at(2, 0).note, 0);  // a blank line in between is an empty row
  EXPECT_EQ(p.at(3, 0).volume, 0x10);
  for (int r = 4; r < 64; ++r) EXPECT_EQ(p.at(r, 2).note, 0);
}

TEST(Writer, PatternTextErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* needle;
  };
  const Case cases[] = {
      {"H-4 .. .. ...", "bad note"},     {"C-4 1 .. ...", "bad instrument"}, {"C-4 .. G0 ...", "bad volume"},
      {"C-4 .. .. $01", "bad effect"},   {"C-4 .. .. A..", "bad effect"},    {"--- | --- | ---", "more cells"},
      {"\n\n--- .. .. ... x", "line 2"},
  };
  for (const Case& c : cases) {
    try {
      xmw::parse_pattern(2, 4, c.text);
      // ADD_FAILURE records the failure without leaving the loop, so the remaining cases still
      // run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.needle), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(xmw::parse_pattern(1, 2, "---\n---\n---"), std::invalid_argument);
}

TEST(Writer, RawOverridesReachTheFile) {
  xmw::Module m = two_channel_module();
  m.header_size = 300;
  m.song_length_override = 0;
  m.channels_override = 40;
  m.patterns[1].rows_override = 0;
  m.patterns[1].header_length = 7;
  m.patterns[0].raw_packed = true;
  m.patterns[0].packed = {0x80, 0x00};
  // Changes only the stored size field. Two bytes are still written, which is why the second
  // pattern starts at 360 + 9 + 2.
  m.patterns[0].packed_size_override = 1000;
  xmw::Sample s;
  s.data = {0, 0};
  s.length_bytes_override = 0x7FFFFFFF;
  s.type_override = 0x23;
  m.instruments.push_back(xmw::simple_instrument(s));
  m.instruments[0].num_samples_override = 17;
  m.instruments[0].volume_env.num_points_override = 200;
  xmw::XmLayout lay;
  std::vector<uint8_t> b = xmw::write_xm(m, &lay);
  EXPECT_EQ(rd32(b, 60), 300u);
  EXPECT_EQ(rd16(b, 64), 0);
  EXPECT_EQ(rd16(b, 68), 40);
  // Unlike the count overrides, header_size really moves what follows: 60 + 300 = 360.
  EXPECT_EQ(lay.header_end, 360u);
  EXPECT_EQ(lay.pattern_offsets[0], 360u);
  EXPECT_EQ(rd16(b, 360 + 7), 1000);
  EXPECT_EQ(lay.pattern_offsets[1], 360u + 9 + 2);
  EXPECT_EQ(rd32(b, lay.pattern_offsets[1]), 7u);
  EXPECT_EQ(rd16(b, lay.pattern_offsets[1] + 5), 0);
  size_t i0 = lay.instrument_offsets[0];
  EXPECT_EQ(rd16(b, i0 + 27), 17);
  EXPECT_EQ(b[i0 + 225], 200);
  size_t h = lay.sample_header_offsets[0][0];
  EXPECT_EQ(rd32(b, h), 0x7FFFFFFFu);
  EXPECT_EQ(b[h + 14], 0x23);
  EXPECT_EQ(lay.end, lay.sample_data_offsets[0][0] + 2);
}

TEST(Writer, PaddedPatternHeaderAndPackedDataOfTheFirstCells) {
  xmw::Module m = two_channel_module();
  // 20 bytes of fields leave room for one order byte, so the patterns start at 60 + 21 = 81
  // although the module has three orders.
  m.header_size = 21;
  m.patterns[0].header_length = 30;
  // With padding on, the header really occupies 30 bytes, zero-filled from byte 9, and the packed
  // data starts after it.
  m.patterns[0].pad_header = true;
  m.patterns[0].packed_cells = 3;  // C-4 01 40 A0F (five plain bytes), an empty cell, ===
  m.patterns[1].packed_cells = 2;  // empty cells are packed too
  xmw::XmLayout lay;
  std::vector<uint8_t> b = xmw::write_xm(m, &lay);
  EXPECT_EQ(lay.pattern_offsets[0], 81u);
  const size_t p0 = lay.pattern_offsets[0];
  EXPECT_EQ(rd32(b, p0), 30u);
  EXPECT_EQ(rd16(b, p0 + 7), 8);
  for (size_t k = 9; k < 30; ++k) EXPECT_EQ(b[p0 + k], 0) << k;
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + static_cast<long>(p0 + 30), b.begin() + static_cast<long>(p0 + 38)),
            (std::vector<uint8_t>{49, 1, 0x40, 10, 0x0F, 0x80, 0x81, 97}));
  EXPECT_EQ(lay.pattern_offsets[1], p0 + 30 + 8);
  // Two empty cells take one 0x80 byte each, where the same pattern without packed_cells gets size
  // 0.
  EXPECT_EQ(rd16(b, lay.pattern_offsets[1] + 7), 2);
  // Two channels by eight rows hold 16 cells, so 17 is one too many.
  m.patterns[1].packed_cells = 17;
  EXPECT_THROW(xmw::write_xm(m), std::invalid_argument);
}

}  // namespace
