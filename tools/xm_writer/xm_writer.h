// xm_writer.h — builds XM (Extended Module) files from modules described in
// code: header, patterns (from a compact text or cell by cell), instruments
// with envelopes and auto-vibrato, 8- and 16-bit samples with loops, 8-bit
// samples packed as ModPlug 4-bit ADPCM. Output is a valid XM file with
// packed cells and delta-coded sample data, as FastTracker 2 writes it, in
// the layout of the format version chosen (1.04 by default; 1.03 and 1.02
// put every instrument and sample header before the patterns and all
// sample data after them, and 1.02 writes 8-byte pattern headers). Used by the tests (small fixtures that show one
// behaviour each) and by the composer of the demo's track.
//
// Knows nothing of the player: it only writes bytes. For malformed-input
// tests every count and size the file carries can be overridden (fields
// named *_override, -1 = "write the true value"), and write_xm() can report
// where each part landed (XmLayout) so a test can patch or cut the bytes.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xmw {

// One pattern cell as the file stores it (note 97 = key off).
struct Cell {
  uint8_t note = 0, instrument = 0, volume = 0, effect = 0, param = 0;
};

struct Pattern {
  int rows = 64;
  int channels = 0;  // cells has rows * channels entries, row by row
  std::vector<Cell> cells;
  Cell& at(int row, int channel);
  const Cell& at(int row, int channel) const;

  // ---- raw overrides (malformed-input tests) ----
  uint32_t header_length = 9;  // the pattern header length field (9 writes 8 in version 1.02)
  bool pad_header = false;     // make the header header_length bytes long: zeros after the standard
                               // 9 (not in version 1.02); by default only the field says it
  uint8_t packing_type = 0;
  int rows_override = -1;         // row count written instead of `rows` (1.02: 1..256)
  int packed_size_override = -1;  // packed-size field written instead of the true size
  bool raw_packed = false;        // write `packed` as the cell data instead of packing cells
  std::vector<uint8_t> packed;    // raw cell bytes when raw_packed
  bool pack_empty_cells = false;  // write 0x80 per cell even when the pattern is all empty
                                  // (by default an empty pattern gets packed size 0)
  int packed_cells = -1;          // pack only the first N cells, row by row (empty ones too): the
                                  // packed data ends there and the rest are not in the file
};

// An empty pattern of `rows` rows.
Pattern empty_pattern(int channels, int rows = 64);

// Compact text: one line per row; channels separated by '|'; a cell is
// "NOTE INS VOL EFF" with NOTE = C-4 / C#4 / --- (none) / === (key off, 97),
// INS = two hex digits or .., VOL = the raw volume-column byte as two hex
// digits or .., EFF = effect char (0-9, A-Z = 10..35) + two hex digits or ...
// Whitespace around cells is free; lines may be blank-padded. A first line
// that is blank (the newline after R"( ) and trailing blank lines are
// dropped; a blank line in between is an empty row. A line may hold fewer
// cells than channels (the rest are empty), and a cell fewer than four
// fields (the rest are empty). Rows beyond the text are empty.
// Throws std::invalid_argument naming the line and the cell on bad text.
Pattern parse_pattern(int channels, int rows, const std::string& text);

// Note number of a name like "C-4", "F#2" (1 = C-0 ... 96 = B-7), "===" -> 97,
// "---" -> 0. Throws std::invalid_argument on anything else.
uint8_t note_number(const std::string& name);

struct Envelope {
  std::vector<std::pair<uint16_t, uint16_t>> points;             // (tick, value); at most 12 are written
  uint8_t sustain = 0, loop_start = 0, loop_end = 0, flags = 0;  // flags XM env bits 1/2/4
  int num_points_override = -1;                                  // point-count byte written instead of points.size()
};

struct Sample {
  std::vector<int16_t> data;  // plain values; for 8-bit samples only the high byte (value >> 8) is written
  bool sixteen_bit = false;
  uint32_t loop_start = 0, loop_length = 0;  // in values
  uint8_t loop_type = 0;                     // 0 none, 1 forward, 2 ping-pong (raw type bits 0..1)
  uint8_t volume = 64;
  int8_t finetune = 0;
  uint8_t panning = 128;
  int8_t relative_note = 0;
  std::string name;

  // ---- raw overrides (malformed-input tests) ----
  int64_t length_bytes_override = -1;       // header length field (bytes) instead of the true one
  int64_t loop_start_bytes_override = -1;   // header loop start field (bytes)
  int64_t loop_length_bytes_override = -1;  // header loop length field (bytes)
  int type_override = -1;                   // whole type byte instead of loop_type | 16-bit flag
  int reserved_override = -1;               // the reserved byte after the relative note (0xAD marks ADPCM)
  bool raw_data = false;                    // write `raw` as the data instead of delta coding `data`
  std::vector<uint8_t> raw;

  // ModPlug 4-bit ADPCM (8-bit samples only): the header's reserved byte is
  // 0xAD and the data is the 16 deltas of `adpcm_table`, then two table
  // indices per byte, low nibble first, chosen by adpcm_encode().
  bool adpcm = false;
  std::array<int8_t, 16> adpcm_table = {0, 1, 2, 4, 8, 16, 32, 64, -1, -2, -4, -8, -16, -32, -64, -128};
};

// The ADPCM indices of an 8-bit sample (its high bytes, value >> 8): for each
// value the table entry that brings the running 8-bit value (from 0,
// wrapping) nearest to it, the lowest index on a tie. `decoded`, if not
// null, receives the 8-bit values the indices stand for.
std::vector<uint8_t> adpcm_encode(const Sample& s, std::vector<int8_t>* decoded = nullptr);

struct Instrument {
  std::string name;
  std::vector<Sample> samples;
  std::array<uint8_t, 96> note_map{};  // sample slot per note
  Envelope volume_env, panning_env;
  uint8_t vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
  uint16_t fadeout = 0;  // the file's value (the loader doubles it)

  // ---- raw overrides (malformed-input tests) ----
  uint32_t header_size = 0;       // 0: 263 with samples, 29 without (as FT2 writes)
  int num_samples_override = -1;  // sample count written instead of samples.size()
  uint32_t sample_header_size = 40;
  uint8_t type = 0;
};

struct Module {
  std::string name, tracker = "grundel xm_writer";
  int channels = 4;
  uint16_t restart_position = 0;
  uint16_t flags = 1;  // 1 = linear
  uint16_t speed = 6, bpm = 125;
  std::vector<uint8_t> orders;  // song_length = orders.size()
  std::vector<Pattern> patterns;
  std::vector<Instrument> instruments;

  // ---- raw overrides (malformed-input tests) ----
  uint32_t header_size = 276;  // from offset 60: 20 bytes of counts + 256 orders
  int song_length_override = -1;
  int channels_override = -1;  // channel-count field (the cells still use `channels`)
  int num_patterns_override = -1;
  int num_instruments_override = -1;
  uint16_t version = 0x0104;  // 0x0102 and 0x0103 choose their layouts
};

// Where write_xm() put each part, as byte offsets into its result.
// (In versions 1.02 and 1.03 the instrument offsets come before the pattern
// offsets.)
struct XmLayout {
  size_t header_end = 0;                                   // 60 + header size (first pattern)
  std::vector<size_t> pattern_offsets;                     // each pattern's header
  std::vector<size_t> instrument_offsets;                  // each instrument's header
  std::vector<std::vector<size_t>> sample_header_offsets;  // [instrument][sample]
  std::vector<std::vector<size_t>> sample_data_offsets;    // [instrument][sample]
  size_t end = 0;                                          // file size
};

std::vector<uint8_t> write_xm(const Module& m, XmLayout* layout = nullptr);  // valid XM bytes, packed cells
bool save_xm(const Module& m, const std::string& path);

// Handy builders for tests: a one-sample instrument with a given sample
// (every note maps to slot 0).
Instrument simple_instrument(const Sample& s);

// Little-endian patch helpers for raw edits of written bytes.
void put_u8(std::vector<uint8_t>& bytes, size_t offset, uint8_t v);
void put_u16(std::vector<uint8_t>& bytes, size_t offset, uint16_t v);
void put_u32(std::vector<uint8_t>& bytes, size_t offset, uint32_t v);

}  // namespace xmw
