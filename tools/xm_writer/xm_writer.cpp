// xm_writer.cpp — writes XM files: the 336-byte header, packed patterns,
// instruments with their sample headers, and delta-coded sample data. All
// numbers little-endian, written byte by byte (any host). Owns nothing of
// the player.
#include "xm_writer.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace xmw {

// Cells lie row by row, so row 2, channel 3 of a 4-channel pattern is index 2 * 4 + 3 = 11.
// vector::at throws std::out_of_range for an index past the end of cells. It checks the combined
// index, not the channel alone: (0, 4) there names the first cell of row 1.
Cell& Pattern::at(int row, int channel) {
  return cells.at(static_cast<size_t>(row) * static_cast<size_t>(channels) + static_cast<size_t>(channel));
}

const Cell& Pattern::at(int row, int channel) const {
  return cells.at(static_cast<size_t>(row) * static_cast<size_t>(channels) + static_cast<size_t>(channel));
}

// Allocates exactly rows * channels zeroed cells, the size write_pattern demands before it packs
// them. Whoever changes rows or channels afterwards must resize cells to match.
Pattern empty_pattern(int channels, int rows) {
  Pattern p;
  p.rows = rows;
  p.channels = channels;
  p.cells.assign(static_cast<size_t>(rows) * static_cast<size_t>(channels), Cell{});
  return p;
}

// ---- compact pattern text ----------------------------------------------------

namespace {

[[noreturn]] void text_error(int line, int channel, const std::string& what) {
  throw std::invalid_argument("pattern text line " + std::to_string(line + 1) + ", channel " + std::to_string(channel) +
                              ": " + what);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two hex digits, or ".." for 0. -1 when malformed.
int hex_byte(const std::string& s) {
  if (s == "..") return 0;
  if (s.size() != 2) return -1;
  int hi = hex_digit(s[0]), lo = hex_digit(s[1]);
  if (hi < 0 || lo < 0) return -1;
  return hi * 16 + lo;
}

// Keeps empty pieces, so an empty cell between two bars still holds its channel's place. An empty
// string gives one empty piece, and a separator at the end adds an empty piece after it.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Runs of whitespace count as one gap and leave no empty words. A blank cell text therefore gives
// an empty list, which parse_cell turns into an all-zero cell.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

bool blank(const std::string& s) {
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

// Fields go by position and missing ones stay 0, so a later field needs placeholders before it.
// "C-4 01 40 A0F" gives note 49, instrument 1, volume 0x40, effect 10 and param 0x0F.
Cell parse_cell(const std::string& text, int line, int channel) {
  Cell cell;
  std::vector<std::string> f = words(text);
  if (f.size() > 4) text_error(line, channel, "more than four fields in \"" + text + "\"");
  // note_number knows nothing of the position in the text, so its exception is replaced here by
  // one that names line and channel.
  try {
    if (f.size() > 0) cell.note = note_number(f[0]);
  } catch (const std::invalid_argument&) {
    text_error(line, channel, "bad note \"" + f[0] + "\"");
  }
  if (f.size() > 1) {
    int v = hex_byte(f[1]);
    if (v < 0) text_error(line, channel, "bad instrument \"" + f[1] + "\"");
    cell.instrument = static_cast<uint8_t>(v);
  }
  if (f.size() > 2) {
    int v = hex_byte(f[2]);
    if (v < 0) text_error(line, channel, "bad volume \"" + f[2] + "\"");
    cell.volume = static_cast<uint8_t>(v);
  }
  if (f.size() > 3 && f[3] != "...") {
    const std::string& e = f[3];
    // Anything but three characters gets param -1 and is refused below, so hex_byte sees exactly
    // the two characters after the effect character.
    int param = e.size() == 3 ? hex_byte(e.substr(1)) : -1;
    char c = e.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(e[0])));
    int effect = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'Z') ? c - 'A' + 10 : -1;
    // hex_byte reads ".." as 0, so without the last test "A.." would pass as effect 10 with param
    // 0. The tests run left to right, so substr(1) is reached only with a three-character field.
    if (effect < 0 || param < 0 || e.substr(1) == "..") text_error(line, channel, "bad effect \"" + e + "\"");
    cell.effect = static_cast<uint8_t>(effect);
    cell.param = static_cast<uint8_t>(param);
  }
  return cell;
}

}  // namespace

// Semitones count up from 1, since 0 means no note: octave * 12 + index in names + 1. "C-4" is 4 *
// 12 + 0 + 1 = 49 and "B-7" is 7 * 12 + 11 + 1 = 96, the highest result below key off.
uint8_t note_number(const std::string& name) {
  if (name == "---" || name == "...") return 0;
  if (name == "===") return 97;
  static const char* const names[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  if (name.size() == 3 && name[2] >= '0' && name[2] <= '7') {
    // Only the letter is upcased, so "c#4" is accepted as 50. Names outside the table, such as
    // "E#4", match nothing and reach the throw.
    std::string head{static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))), name[1]};
    for (int i = 0; i < 12; ++i)
      if (head == names[i]) return static_cast<uint8_t>((name[2] - '0') * 12 + i + 1);
  }
  throw std::invalid_argument("bad note name \"" + name + "\"");
}

Pattern parse_pattern(int channels, int rows, const std::string& text) {
  Pattern p = empty_pattern(channels, rows);
  std::vector<std::string> lines = split(text, '\n');
  // At most one blank line goes at the front; a second one stays and counts as an empty row 0.
  // Trailing blank lines go before the row count is checked, so they cannot make the text too
  // long.
  if (!lines.empty() && blank(lines.front())) lines.erase(lines.begin());
  while (!lines.empty() && blank(lines.back())) lines.pop_back();
  if (static_cast<int>(lines.size()) > rows)
    throw std::invalid_argument("pattern text has " + std::to_string(lines.size()) + " rows, the pattern " +
                                std::to_string(rows));
  for (size_t r = 0; r < lines.size(); ++r) {
    std::string line = lines[r];
    // Takes off the carriage return of text with CRLF line ends, so that it does not show up in
    // the cell text quoted by error messages.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (blank(line)) continue;
    std::vector<std::string> cells = split(line, '|');
    // A bar at the end of a line counts as one more, empty cell, so a full row must not end in
    // '|'.
    if (static_cast<int>(cells.size()) > channels)
      text_error(static_cast<int>(r), static_cast<int>(cells.size()) - 1,
                 "more cells than the " + std::to_string(channels) + " channels");
    for (size_t c = 0; c < cells.size(); ++c)
      p.at(static_cast<int>(r), static_cast<int>(c)) = parse_cell(cells[c], static_cast<int>(r), static_cast<int>(c));
  }
  return p;
}

// ---- byte output ---------------------------------------------------------------

void put_u8(std::vector<uint8_t>& bytes, size_t offset, uint8_t v) { bytes.at(offset) = v; }

// Patches bytes in place: 0x1234 is stored as 0x34, 0x12. The vector does not grow; an offset past
// its end throws std::out_of_range from vector::at.
void put_u16(std::vector<uint8_t>& bytes, size_t offset, uint16_t v) {
  put_u8(bytes, offset, static_cast<uint8_t>(v & 0xFF));
  put_u8(bytes, offset + 1, static_cast<uint8_t>(v >> 8));
}

void put_u32(std::vector<uint8_t>& bytes, size_t offset, uint32_t v) {
  put_u16(bytes, offset, static_cast<uint16_t>(v & 0xFFFF));
  put_u16(bytes, offset + 2, static_cast<uint16_t>(v >> 16));
}

namespace {

// The appending writers take 32 bits and keep the low ones, which lets u16 and u32 pass shifted
// values straight on. A value too wide for its field is cut without an error, so limits must be
// checked by the caller.
void u8(std::vector<uint8_t>& out, uint32_t v) { out.push_back(static_cast<uint8_t>(v & 0xFF)); }
void u16(std::vector<uint8_t>& out, uint32_t v) {
  u8(out, v);
  u8(out, v >> 8);
}
void u32(std::vector<uint8_t>& out, uint32_t v) {
  u16(out, v & 0xFFFF);
  u16(out, v >> 16);
}

// Fixed-width text field, zero padded, cut to `width`.
void text(std::vector<uint8_t>& out, const std::string& s, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
}

// Any negative override means "not set", so 0 is a real override. The type is a template parameter
// because the sample byte fields use int64_t, which can hold every 32-bit value and still leave -1
// free.
template <typename T>
uint32_t pick(T override_value, uint32_t real) {
  return override_value >= 0 ? static_cast<uint32_t>(override_value) : real;
}

// FastTracker 2's packing: a cell with all five fields non-zero is written as
// five plain bytes; any other as a mask byte (bit 7 set, bits 0..4 = fields
// present) followed by the present fields.
void pack_cell(std::vector<uint8_t>& out, const Cell& c) {
  // This order is both the byte order in the file and the bit order of the mask: note is bit 0,
  // param is bit 4.
  const uint8_t fields[5] = {c.note, c.instrument, c.volume, c.effect, c.param};
  uint8_t mask = 0;
  for (int i = 0; i < 5; ++i)
    if (fields[i]) mask = static_cast<uint8_t>(mask | (1u << i));
  // The plain form has no mask, so its first byte, the note, must have bit 7 clear or it would
  // read as a mask. A full cell with a note of 0x80 or more is written as 0x9F and five bytes
  // instead.
  if (mask == 0x1F && c.note < 0x80) {
    out.insert(out.end(), fields, fields + 5);
    return;
  }
  // A cell with just note 49 and instrument 1 has mask 0x03 and becomes 0x83, 0x31, 0x01. An
  // all-zero cell is the single byte 0x80.
  out.push_back(static_cast<uint8_t>(0x80 | mask));
  for (int i = 0; i < 5; ++i)
    if (fields[i]) out.push_back(fields[i]);
}

// Packs the cells into a separate buffer first, because the header in front of them carries their
// packed size. With raw_packed the cells are ignored and need not match rows * channels.
void write_pattern(std::vector<uint8_t>& out, const Pattern& p, uint16_t version) {
  if (!p.raw_packed &&
      (p.rows < 0 || p.channels < 0 || p.cells.size() != static_cast<size_t>(p.rows) * static_cast<size_t>(p.channels)))
    throw std::invalid_argument("pattern cells do not match rows * channels");
  std::vector<uint8_t> data;
  if (p.raw_packed) {
    data = p.packed;
  } else {
    bool empty = true;
    for (const Cell& c : p.cells)
      if (c.note || c.instrument || c.volume || c.effect || c.param) empty = false;
    if (p.packed_cells > static_cast<int>(p.cells.size()))
      throw std::invalid_argument("packed_cells exceeds the pattern's cells");
    // packed_cells goes before the shortcut for empty patterns: N empty cells still give N bytes
    // of 0x80, and 0 gives no cell data at all.
    if (p.packed_cells >= 0) {
      for (int k = 0; k < p.packed_cells; ++k) pack_cell(data, p.cells[static_cast<size_t>(k)]);
    } else if (!empty || p.pack_empty_cells) {
      for (const Cell& c : p.cells) pack_cell(data, c);
    }
  }
  uint32_t packed_size = pick(p.packed_size_override, static_cast<uint32_t>(data.size()));
  // The size field has 16 bits, so a larger true size would be cut to a wrong number. An override
  // replaces the field, so then the data may have any length.
  if (p.packed_size_override < 0 && data.size() > 0xFFFF)
    throw std::length_error("packed pattern data exceeds 65535 bytes");
  const uint32_t rows = pick(p.rows_override, static_cast<uint32_t>(p.rows));
  if (version == 0x0102) {
    // One byte of rows - 1.
    if (rows < 1 || rows > 256) throw std::invalid_argument("a version 1.02 pattern has 1 to 256 rows");
    // The row count takes one byte here instead of two, so the default length of 9 becomes 8. Any
    // other header_length goes out as given.
    u32(out, p.header_length == 9 ? 8 : p.header_length);
    u8(out, p.packing_type);
    u8(out, rows - 1);
  } else {
    u32(out, p.header_length);
    u8(out, p.packing_type);
    u16(out, rows);
  }
  u16(out, packed_size);
  if (p.pad_header && version != 0x0102) {
    if (p.header_length < 9 || p.header_length > (1u << 20))
      throw std::invalid_argument("a padded pattern header is 9 to 2^20 bytes long");
    // The fields so far take 4 + 1 + 2 + 2 = 9 bytes, so a header_length of 20 adds 11 zeros
    // before the cell data.
    out.resize(out.size() + (p.header_length - 9), 0);
  }
  out.insert(out.end(), data.begin(), data.end());
}

// Writes all 12 slots, 48 bytes, with zeros for unused ones, so the fields after the envelopes
// keep their offsets. The number of points in use is written separately by
// write_instrument_headers.
void write_envelope_points(std::vector<uint8_t>& out, const Envelope& e) {
  if (e.points.size() > 12) throw std::invalid_argument("an envelope holds at most 12 points");
  for (size_t i = 0; i < 12; ++i) {
    uint16_t tick = i < e.points.size() ? e.points[i].first : 0;
    uint16_t value = i < e.points.size() ? e.points[i].second : 0;
    u16(out, tick);
    u16(out, value);
  }
}

// Length fields of a sample header, in bytes (for ADPCM: in values).
uint32_t sample_byte_length(const Sample& s) {
  uint32_t values = static_cast<uint32_t>(s.data.size());
  return s.sixteen_bit ? values * 2 : values;
}

void write_sample_header(std::vector<uint8_t>& out, const Sample& s) {
  // Loop bounds are held in values but stored in bytes: a 16-bit loop start of 100 is written as
  // 200. The overrides are already in bytes and are not scaled.
  uint32_t scale = s.sixteen_bit ? 2 : 1;
  uint32_t length = s.raw_data ? static_cast<uint32_t>(s.raw.size()) : sample_byte_length(s);
  u32(out, pick(s.length_bytes_override, length));
  u32(out, pick(s.loop_start_bytes_override, s.loop_start * scale));
  u32(out, pick(s.loop_length_bytes_override, s.loop_length * scale));
  u8(out, s.volume);
  u8(out, static_cast<uint8_t>(s.finetune));
  // Bits 0 and 1 hold the loop type and 0x10 marks 16-bit data, so a 16-bit ping-pong loop gives
  // 0x12.
  uint32_t type = (s.loop_type & 3u) | (s.sixteen_bit ? 0x10u : 0u);
  u8(out, pick(s.type_override, type));
  u8(out, s.panning);
  u8(out, static_cast<uint8_t>(s.relative_note));
  u8(out, pick(s.reserved_override, s.adpcm ? 0xADu : 0u));
  text(out, s.name, 22);
}

// Delta coding: each stored value is the difference from the previous one
// (the value before the first counts as 0), modulo the bit width.
void write_sample_data(std::vector<uint8_t>& out, const Sample& s) {
  // raw goes before adpcm and delta coding. The header still follows the other fields, so adpcm
  // set together with raw_data keeps its 0xAD mark.
  if (s.raw_data) {
    out.insert(out.end(), s.raw.begin(), s.raw.end());
    return;
  }
  if (s.adpcm) {
    for (int8_t d : s.adpcm_table) u8(out, static_cast<uint8_t>(d));
    const std::vector<uint8_t> indices = adpcm_encode(s);
    for (size_t k = 0; k < indices.size(); k += 2) {
      // Indices 3 and 5 share the byte 0x53. An odd count leaves the last high nibble 0, and the
      // header's length in values tells that it is unused.
      const uint8_t high = k + 1 < indices.size() ? indices[k + 1] : 0;
      u8(out, static_cast<uint8_t>(indices[k] | (high << 4)));
    }
    return;
  }
  if (s.sixteen_bit) {
    // Unsigned arithmetic makes the differences wrap: 100 followed by -50 is stored as 100 and
    // 0xFF6A, and adding them modulo 65536 gives -50 again.
    uint16_t prev = 0;
    for (int16_t v : s.data) {
      uint16_t cur = static_cast<uint16_t>(v);
      u16(out, static_cast<uint16_t>(cur - prev));
      prev = cur;
    }
  } else {
    uint8_t prev = 0;
    for (int16_t v : s.data) {
      uint8_t cur = static_cast<uint8_t>(static_cast<int8_t>(v >> 8));
      u8(out, static_cast<uint8_t>(cur - prev));
      prev = cur;
    }
  }
}

void write_instrument_headers(std::vector<uint8_t>& out, const Instrument& ins, XmLayout& lay) {
  size_t start = out.size();
  lay.instrument_offsets.push_back(start);
  // 29 bytes cover size, name, type and sample count. The full set of fields ends at 241, and the
  // resize below pads it with 22 zeros to 263.
  uint32_t header_size = ins.header_size ? ins.header_size : (ins.samples.empty() ? 29u : 263u);
  u32(out, header_size);
  text(out, ins.name, 22);
  u8(out, ins.type);
  u16(out, pick(ins.num_samples_override, static_cast<uint32_t>(ins.samples.size())));
  // With samples the whole block is written even when header_size is smaller, and the resize cuts
  // it. Without samples it is written only when it fits; a shorter header gets zeros after byte
  // 29.
  if (!ins.samples.empty() || header_size >= 241) {
    u32(out, ins.sample_header_size);
    out.insert(out.end(), ins.note_map.begin(), ins.note_map.end());
    write_envelope_points(out, ins.volume_env);
    write_envelope_points(out, ins.panning_env);
    u8(out, pick(ins.volume_env.num_points_override, static_cast<uint32_t>(ins.volume_env.points.size())));
    u8(out, pick(ins.panning_env.num_points_override, static_cast<uint32_t>(ins.panning_env.points.size())));
    u8(out, ins.volume_env.sustain);
    u8(out, ins.volume_env.loop_start);
    u8(out, ins.volume_env.loop_end);
    u8(out, ins.panning_env.sustain);
    u8(out, ins.panning_env.loop_start);
    u8(out, ins.panning_env.loop_end);
    u8(out, ins.volume_env.flags);
    u8(out, ins.panning_env.flags);
    u8(out, ins.vibrato_type);
    u8(out, ins.vibrato_sweep);
    u8(out, ins.vibrato_depth);
    u8(out, ins.vibrato_rate);
    u16(out, ins.fadeout);
  }
  // What follows starts at start + header size (padding or cutting what
  // was written, so that odd header sizes make the file they describe).
  out.resize(start + header_size, 0);

  // Adds a list even for an instrument without samples, so that the outer index stays the
  // instrument number.
  lay.sample_header_offsets.emplace_back();
  for (const Sample& s : ins.samples) {
    if (s.adpcm && s.sixteen_bit) throw std::invalid_argument("ADPCM packs only 8-bit samples");
    lay.sample_header_offsets.back().push_back(out.size());
    write_sample_header(out, s);
  }
}

// Must walk instruments and samples in the same order as write_instrument_headers, since the
// headers hold lengths but no offsets to the data.
void write_instrument_data(std::vector<uint8_t>& out, const Instrument& ins, XmLayout& lay) {
  lay.sample_data_offsets.emplace_back();
  for (const Sample& s : ins.samples) {
    lay.sample_data_offsets.back().push_back(out.size());
    write_sample_data(out, s);
  }
}

}  // namespace

std::vector<uint8_t> adpcm_encode(const Sample& s, std::vector<int8_t>* decoded) {
  std::vector<uint8_t> indices;
  indices.reserve(s.data.size());
  if (decoded) decoded->clear();
  int8_t value = 0;
  for (int16_t v : s.data) {
    const int target = static_cast<int8_t>(v >> 8);
    int best = 0, best_distance = 1 << 30;
    int8_t best_value = 0;
    for (int i = 0; i < 16; ++i) {
      // The sum wraps like an 8-bit adder: 100 + 64 gives -92. The distance is then measured from
      // the wrapped value.
      const int8_t next = static_cast<int8_t>(static_cast<uint8_t>(value) + static_cast<uint8_t>(s.adpcm_table[i]));
      const int distance = next > target ? next - target : target - next;
      if (distance < best_distance) {
        best = i;
        best_distance = distance;
        best_value = next;
      }
    }
    indices.push_back(static_cast<uint8_t>(best));
    // Goes on from the value reached, not the one aimed at, so that errors do not add up. With the
    // default table, 5 then 6 gives index 3 (value 4), then index 2 (4 + 2 = 6).
    value = best_value;
    if (decoded) decoded->push_back(value);
  }
  return indices;
}

std::vector<uint8_t> write_xm(const Module& m, XmLayout* layout) {
  XmLayout local;
  XmLayout& lay = layout ? *layout : local;
  // Clears what an earlier call left, since the offsets below are appended.
  lay = XmLayout{};
  std::vector<uint8_t> out;
  out.reserve(4096);

  // File header: magic, name, 0x1A, tracker, version, then the counts.
  text(out, "Extended Module: ", 17);
  text(out, m.name, 20);
  u8(out, 0x1A);
  text(out, m.tracker, 20);
  u16(out, m.version);
  // This field sits at offset 17 + 20 + 1 + 20 + 2 = 60, and the size counts from the field
  // itself: 4 + 16 bytes of counts and settings + 256 orders = 276.
  u32(out, m.header_size);
  u16(out, pick(m.song_length_override, static_cast<uint32_t>(m.orders.size())));
  u16(out, m.restart_position);
  u16(out, pick(m.channels_override, static_cast<uint32_t>(m.channels)));
  u16(out, pick(m.num_patterns_override, static_cast<uint32_t>(m.patterns.size())));
  u16(out, pick(m.num_instruments_override, static_cast<uint32_t>(m.instruments.size())));
  u16(out, m.flags);
  u16(out, m.speed);
  u16(out, m.bpm);
  if (m.orders.size() > 256) throw std::invalid_argument("the order table holds at most 256 entries");
  for (size_t i = 0; i < 256; ++i) u8(out, i < m.orders.size() ? m.orders[i] : 0);
  // The first pattern starts at 60 + header size, whatever the header holds.
  out.resize(60 + static_cast<size_t>(m.header_size), 0);
  lay.header_end = out.size();

  // 1.02 and 1.03: the instrument and sample headers first, the sample
  // data after the patterns.
  const bool headers_first = m.version == 0x0102 || m.version == 0x0103;
  if (headers_first)
    for (const Instrument& ins : m.instruments) write_instrument_headers(out, ins, lay);

  for (const Pattern& p : m.patterns) {
    // The file has a single channel count, and packed cells carry no channel number. A pattern of
    // another width would have its cells land in the wrong channels.
    if (!p.raw_packed && p.channels != m.channels)
      throw std::invalid_argument("pattern channels differ from the module's");
    lay.pattern_offsets.push_back(out.size());
    write_pattern(out, p, m.version);
  }

  if (headers_first) {
    for (const Instrument& ins : m.instruments) write_instrument_data(out, ins, lay);
    lay.end = out.size();
    return out;
  }

  for (const Instrument& ins : m.instruments) {
    write_instrument_headers(out, ins, lay);
    write_instrument_data(out, ins, lay);
  }
  lay.end = out.size();
  return out;
}

bool save_xm(const Module& m, const std::string& path) {
  // The bytes are built before the file is opened, so a module that makes write_xm throw leaves an
  // existing file at path untouched. Such errors reach the caller as exceptions, not as false.
  std::vector<uint8_t> bytes = write_xm(m);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

Instrument simple_instrument(const Sample& s) {
  Instrument ins;
  ins.name = s.name;
  ins.samples.push_back(s);
  ins.note_map.fill(0);
  return ins;
}

}  // namespace xmw
