// xm_file_layout.h — where the parts of a well-formed XM file lie (file
// header, pattern headers and packed data, instrument headers, sample
// headers and sample data), walked from the file's own sizes, and a shrunk
// copy of a file for seeding the fuzzers. Test-only and header-only; knows
// nothing of the player: it reads bytes as the format lays them out, so a
// test can cut, flip or patch a real module at a named place.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

namespace xm_layout {

inline uint16_t get_u16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
inline uint32_t get_u32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline void set_u16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void set_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// Offsets of the file header's fields.
constexpr size_t VERSION_AT = 58;
constexpr size_t HEADER_SIZE_AT = 60;
constexpr size_t SONG_LENGTH_AT = 64;
constexpr size_t RESTART_AT = 66;
constexpr size_t CHANNELS_AT = 68;
constexpr size_t PATTERN_COUNT_AT = 70;
constexpr size_t INSTRUMENT_COUNT_AT = 72;
constexpr size_t FLAGS_AT = 74;
constexpr size_t SPEED_AT = 76;
constexpr size_t BPM_AT = 78;
constexpr size_t ORDER_TABLE_AT = 80;
// Offsets within an instrument header (with samples) and a sample header.
constexpr size_t INS_NUM_SAMPLES_AT = 27;
constexpr size_t INS_VOLUME_POINTS_AT = 225;
constexpr size_t INS_PANNING_POINTS_AT = 226;
constexpr size_t INS_HEADER_READ = 241;  // bytes of an instrument header the loader reads
constexpr size_t SAMPLE_HEADER_BYTES = 40;
constexpr size_t SMP_LENGTH_AT = 0;
constexpr size_t SMP_LOOP_START_AT = 4;
constexpr size_t SMP_LOOP_LENGTH_AT = 8;
constexpr size_t SMP_TYPE_AT = 14;

struct PatternAt {
  size_t offset;  // the pattern header
  uint16_t rows;
  uint16_t packed_size;
  size_t data;  // offset + 9
};

struct SampleAt {
  size_t header;   // the 40-byte sample header
  size_t data;     // its data
  uint32_t bytes;  // length field (bytes of data in the file)
  uint8_t type;
};

struct InstrumentAt {
  size_t offset;
  uint32_t header_size;
  uint16_t num_samples;
  std::vector<SampleAt> samples;
};

struct Layout {
  bool ok = false;        // every part lies within the file
  size_t header_end = 0;  // 60 + header size: the first pattern
  uint16_t channels = 0, pattern_count = 0, instrument_count = 0;
  std::vector<PatternAt> patterns;
  std::vector<InstrumentAt> instruments;
  size_t end = 0;  // where the last instrument's data ends
};

// Walks a file by its own sizes (the packed size of each pattern, each
// instrument's header size, each sample's length). ok is false where a part
// would lie beyond the file; the parts found up to there are kept.
inline Layout walk(const std::vector<uint8_t>& b) {
  Layout l;
  const size_t n = b.size();
  if (n < ORDER_TABLE_AT + 256) return l;
  l.header_end = HEADER_SIZE_AT + get_u32(b, HEADER_SIZE_AT);
  l.channels = get_u16(b, CHANNELS_AT);
  l.pattern_count = get_u16(b, PATTERN_COUNT_AT);
  l.instrument_count = get_u16(b, INSTRUMENT_COUNT_AT);
  size_t at = l.header_end;
  for (uint16_t p = 0; p < l.pattern_count; ++p) {
    if (at + 9 > n) return l;
    PatternAt pat{at, get_u16(b, at + 5), get_u16(b, at + 7), at + 9};
    l.patterns.push_back(pat);
    at = pat.data + pat.packed_size;
  }
  if (at > n) return l;
  for (uint16_t i = 0; i < l.instrument_count && i < 0x8000; ++i) {
    if (at + 29 > n) return l;
    InstrumentAt ins{at, get_u32(b, at), get_u16(b, at + INS_NUM_SAMPLES_AT), {}};
    if (ins.num_samples > 32 || ins.header_size < 29 || at + ins.header_size > n) return l;
    size_t header = at + ins.header_size;
    if (header + size_t{ins.num_samples} * SAMPLE_HEADER_BYTES > n) return l;
    size_t data = header + size_t{ins.num_samples} * SAMPLE_HEADER_BYTES;
    for (uint16_t s = 0; s < ins.num_samples; ++s) {
      const size_t h = header + s * SAMPLE_HEADER_BYTES;
      SampleAt smp{h, data, get_u32(b, h + SMP_LENGTH_AT), b[h + SMP_TYPE_AT]};
      ins.samples.push_back(smp);
      data += smp.bytes;
    }
    at = data;
    l.instruments.push_back(ins);
    if (at > n) return l;
  }
  l.end = at;
  l.ok = true;
  return l;
}

// Every offset at which a part of the file begins or ends: the header's
// field groups, each pattern's header and data, each instrument header, its
// sample headers and each sample's data. Sorted, without duplicates.
inline std::vector<size_t> boundaries(const Layout& l) {
  std::vector<size_t> at = {0,
                            17,
                            HEADER_SIZE_AT,
                            SONG_LENGTH_AT,
                            PATTERN_COUNT_AT,
                            INSTRUMENT_COUNT_AT,
                            ORDER_TABLE_AT,
                            ORDER_TABLE_AT + 256,
                            l.header_end};
  for (const PatternAt& p : l.patterns) {
    at.push_back(p.offset);
    at.push_back(p.offset + 5);
    at.push_back(p.data);
  }
  for (const InstrumentAt& i : l.instruments) {
    at.push_back(i.offset);
    at.push_back(i.offset + 29);
    at.push_back(i.offset + i.header_size);
    for (const SampleAt& s : i.samples) {
      at.push_back(s.header);
      at.push_back(s.header + 17);
      at.push_back(s.data);
      at.push_back(s.data + s.bytes);
    }
  }
  at.push_back(l.end);
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  return at;
}

// A small copy of a well-formed file that keeps its header, its first
// `max_patterns` patterns (order entries naming later ones are folded onto
// those), its first `max_instruments` instruments with all their headers,
// and at most `max_sample_bytes` bytes of each sample (loops cut to fit).
// Empty when the file does not walk. Delta coding survives the cut: the
// kept bytes decode to the same first values.
inline std::vector<uint8_t> shrink(const std::vector<uint8_t>& b, uint16_t max_patterns, uint16_t max_instruments,
                                   uint32_t max_sample_bytes) {
  const Layout l = walk(b);
  if (!l.ok || l.header_end > b.size()) return {};
  std::vector<uint8_t> out(b.begin(), b.begin() + static_cast<long>(l.header_end));
  const uint16_t patterns = std::min<uint16_t>(l.pattern_count, max_patterns);
  const uint16_t instruments = std::min<uint16_t>(l.instrument_count, max_instruments);
  set_u16(out, PATTERN_COUNT_AT, patterns);
  set_u16(out, INSTRUMENT_COUNT_AT, instruments);
  if (patterns > 0)
    for (size_t o = 0; o < 256; ++o)
      if (out[ORDER_TABLE_AT + o] >= patterns) out[ORDER_TABLE_AT + o] %= static_cast<uint8_t>(patterns);
  for (uint16_t p = 0; p < patterns; ++p) {
    const PatternAt& pat = l.patterns[p];
    out.insert(out.end(), b.begin() + static_cast<long>(pat.offset),
               b.begin() + static_cast<long>(pat.data + pat.packed_size));
  }
  for (uint16_t i = 0; i < instruments; ++i) {
    const InstrumentAt& ins = l.instruments[i];
    out.insert(out.end(), b.begin() + static_cast<long>(ins.offset),
               b.begin() + static_cast<long>(ins.offset + ins.header_size));
    std::vector<uint32_t> kept;
    for (const SampleAt& s : ins.samples) {
      const size_t h = out.size();
      out.insert(out.end(), b.begin() + static_cast<long>(s.header),
                 b.begin() + static_cast<long>(s.header + SAMPLE_HEADER_BYTES));
      uint32_t length = std::min(s.bytes, max_sample_bytes);
      if (s.type & 0x10) length &= ~1u;
      const uint32_t loop_start = std::min(get_u32(out, h + SMP_LOOP_START_AT), length);
      const uint32_t loop_length = std::min(get_u32(out, h + SMP_LOOP_LENGTH_AT), length - loop_start);
      set_u32(out, h + SMP_LENGTH_AT, length);
      set_u32(out, h + SMP_LOOP_START_AT, loop_start);
      set_u32(out, h + SMP_LOOP_LENGTH_AT, loop_length);
      kept.push_back(length);
    }
    for (size_t s = 0; s < ins.samples.size(); ++s) {
      const size_t from = ins.samples[s].data;
      out.insert(out.end(), b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + kept[s]));
    }
  }
  return out;
}

}  // namespace xm_layout
