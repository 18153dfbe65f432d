// xm_loader.cpp — the XM parser (xm_load, xm_parse_module) and the module
// release (xm_free). Writes only the records of load/xm_records.h, reads the
// file only through the stream reader, and leaves the playback fields zero
// (play start sets them). Every number of the file is decoded little-endian
// byte by byte, so the loader gives the same records on any host.
//
// Decisions for what the XM format does not promise (each tagged SAFETY
// where it is made). After a successful load every later reader may rely on:
// 1 <= num_channels <= 64; 1 <= song_length <= 256; restart_position <
// song_length; every order entry names an allocated pattern; every pattern
// has at least one row; every sample loop lies within its sample; envelope
// point counts are at most 12; 1 <= default_bpm <= XM_LOADER_BPM_MAX;
// num_samples <= XM_MAX_SAMPLES.
//   - Refused (xm_load_error() tells which): not "Extended Module: "; a file
//     that ends inside the module header (the first 336 bytes); 0 or more
//     than 64 channels (or negative); a song length below 1; a negative
//     instrument count; more than 32 samples in an instrument.
//   - Clamped: song_length above 256 to 256; restart_position outside the
//     song to 0; default_bpm to 1..XM_LOADER_BPM_MAX (0 or negative gives 1;
//     the upper bound still yields a tick of at least one frame at
//     XM_RATE_MIN); envelope point counts above 12 to 12 (sustain and loop
//     indices are kept: the envelope code bounds them within the 20 stored
//     points); a pattern of 0 rows is stored as one empty row; a loop
//     reaching past its sample is cut at the sample's end, and a loop that
//     starts at or past the end is dropped (no loop).
//   - Kept as in the file: default_speed (0 plays a row per tick), note
//     values 98..254 (the row code ignores them), flags, volumes, envelope
//     values, instrument counts up to 32767, the pattern header length (the
//     row count and packed size are always read at their standard places
//     and the cells follow the standard header, whatever the length says).
//
// Files as other players take them (openmpt123 and xmp, tried as black boxes
// on files of each kind; where they differ, the item says so):
//   - Format versions. The 16-bit version at offset 58 chooses the layout.
//     0x0102 and 0x0103 (FastTracker 2's early versions, some converters):
//     the instrument headers with their sample headers come right after the
//     module header, then the patterns, then the data of every sample in
//     instrument and sample order. 0x0102 also has 8-byte pattern headers
//     whose row count is one byte holding rows - 1. Every other value reads
//     as 1.04: patterns first, each instrument's sample data right after its
//     sample headers, 9-byte pattern headers with a 16-bit row count.
//   - Up to 32 samples per instrument (ModPlug Tracker and OpenMPT save
//     them); note-map entries at or above the instrument's sample count play
//     the silent sample, as before.
//   - Cut files. A file may end anywhere after the module header:
//       * a pattern whose header the file ends inside, and every pattern
//         after it, is a pattern of 64 empty rows (as one the file lacks);
//       * pattern data cut short keeps every cell read whole; the cell the
//         file ends inside and all after it are empty (openmpt123 loads such
//         a file, xmp refuses it);
//       * an instrument whose header or sample headers the file ends inside
//         (the last sample header needs its first 17 bytes; a missing
//         reserved byte reads as 0), and every instrument after it, is an
//         empty instrument (no samples), counted in missing_instruments,
//         which xmplay --info reports as a warning (both peers play the
//         instruments the file holds and treat the others as empty);
//       * sample data cut short keeps the sample: the values the file
//         delivered are decoded, the missing ones are zero. SAFETY: the
//         missing bytes of one load may add up to
//         XM_LOADER_MAX_MISSING_SAMPLE_BYTES; past that, a sample is cut to
//         the values the file delivered (its loop clamped), so no sample
//         allocation exceeds the file by more than that constant.
//   - Header sizes that cannot be right. An instrument header size below
//     the fields it must hold (29 bytes without samples, 241 with) or
//     reaching beyond the end of the file (0x80000000, 0xFFFFFF8F): the
//     fields are read at their standard places and the sample headers (or
//     the next instrument) are taken from the standard size: 263 bytes with
//     samples, 29 without (both peers go on 29 bytes after an instrument
//     without samples whose size is wrong; after one with samples
//     openmpt123 loses the rest of the file and xmp refuses it, where the
//     standard size plays the file as written). A size that fits the file and
//     holds the fields is followed as before. A size of up to 263 that
//     reaches past the end is a file cut inside that header (see above;
//     cut in the padding of an instrument without samples, that instrument
//     is whole and the next ones are missing).
//   - ModPlug ADPCM. An 8-bit sample whose reserved header byte (the one
//     after the relative note) is 0xAD holds 4-bit ADPCM data: 16 signed
//     8-bit deltas, then ceil(length / 2) bytes of two table indices each,
//     low nibble first. Each index's delta is added to a running signed
//     8-bit value (from 0, wrapping), which is the next 8-bit value; no
//     delta decoding follows. The sample takes 16 + ceil(length / 2) bytes
//     of the file. A 16-bit sample with that byte reads as plain 16-bit data
//     (ADPCM packs only 8-bit samples). With an XmSampleLoader the loader is
//     asked for the plain 8-bit values (`length` bytes) and the file's
//     16 + ceil(length / 2) bytes are skipped.
//
//   - Allocation bounds. The parser learns how many bytes the file still
//     holds by probing (seek to the last byte it would need, read one byte,
//     seek back), since the callbacks have no way to ask for the size. Then:
//     pattern cells count as backed by the file only as far as it holds at
//     least one byte per cell; cells that no file byte backs (patterns with
//     packed size 0, 0-row patterns, patterns the order table names but the
//     file lacks, cut patterns) are capped at XM_LOADER_MAX_UNBACKED_CELLS
//     in total; sample records are allocated only for sample headers the
//     file holds; sample data is bounded by the file as above (ADPCM data
//     gives four bytes of 16-bit values per file byte); with an
//     XmSampleLoader (the file does not bound the data then) the samples of
//     one load may hold at most XM_LOADER_MAX_SUPPLIED_VALUES values
//     together. Past a cap the load fails with XM_LOAD_TOO_LARGE. The
//     instrument array is bounded by the 16-bit count (32767 records of 536
//     bytes, about 17 MiB), the pattern array by the 16-bit pattern count or
//     the order table (65535 records, 1 MiB).
//   - A failed load releases its partial module without xm_stop: the module
//     was never visible, so stopping another module's playback would be a
//     surprise for the caller.
#include "load/xm_loader.h"

#include <stdint.h>
#include <string.h>

#include "output/platform_thread.h"
#include "replay/xm_channel.h"
#include "replay/xm_clock.h"
#include "xm_alloc.h"

// SAFETY: caps on what file values may make the parser allocate (see above).
constexpr uint64_t XM_LOADER_MAX_UNBACKED_CELLS = uint64_t{1} << 24;        // 80 MiB of cells
constexpr uint64_t XM_LOADER_MAX_MISSING_SAMPLE_BYTES = uint64_t{1} << 20;  // 1 MiB per load
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzz builds: 8 MiB, so an input that reaches the cap still takes a fraction
// of a second under the fuzzer's instrumentation (at 512 MiB one took 12 s),
// and the path past the cap is still taken.
constexpr uint64_t XM_LOADER_MAX_SUPPLIED_VALUES = uint64_t{1} << 22;
#else
constexpr uint64_t XM_LOADER_MAX_SUPPLIED_VALUES = uint64_t{1} << 28;  // 512 MiB per load
#endif
// The largest BPM whose tick is still at least one frame at XM_RATE_MIN
// (a tick is 2.5 * rate / BPM frames: 2.5 * 345 / 862 = 1.0006).
constexpr int16_t XM_LOADER_BPM_MAX = 862;

namespace {

const char XM_MAGIC[17] = {'E', 'x', 't', 'e', 'n', 'd', 'e', 'd', ' ', 'M', 'o', 'd', 'u', 'l', 'e', ':', ' '};

constexpr int64_t FILE_POSITION_MAX = 0x7FFFFFFF;  // the callbacks' positions are signed 32-bit

// The format versions at offset 58 with their own layouts (any other value
// reads as 1.04).
constexpr uint16_t XM_VERSION_102 = 0x0102;
constexpr uint16_t XM_VERSION_103 = 0x0103;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// One load in progress.
struct Parse {
  XmModule* module;
  StreamReader* reader;
  uint64_t unbacked_cells;        // cells allocated without file bytes behind them
  uint64_t missing_sample_bytes;  // sample bytes the file did not deliver, kept as zeros
  uint64_t supplied_values;       // sample values a sample loader is asked for
  uint16_t version;               // the file's format version (offset 58)
  bool file_ended;                // the file ended inside a part: nothing of it follows
};

int fail(int code) {
  xm_set_load_error(code);
  return 0;
}

// A read that must deliver all its bytes.
bool read_exact(StreamReader* reader, void* buffer, int32_t count) {
  return stream_read(buffer, count, reader) == count;
}

bool read_byte(StreamReader* reader, uint8_t* out) { return read_exact(reader, out, 1); }

// Whether the file has a byte at absolute position `pos`. Moves the position.
bool file_has_byte_at(StreamReader* reader, int64_t pos) {
  if (pos < 0 || pos > FILE_POSITION_MAX) return false;
  stream_seek(reader, static_cast<int32_t>(pos), 0);
  uint8_t byte;
  return stream_read(&byte, 1, reader) == 1;
}

// How many of the `want` bytes from absolute position `from` the file holds
// (one probe when all are there, a binary search of probes otherwise). The
// position is back at `from` afterwards.
int64_t bytes_available(StreamReader* reader, int64_t from, int64_t want) {
  if (want <= 0 || from < 0 || from > FILE_POSITION_MAX) return 0;
  int64_t have = 0;
  if (file_has_byte_at(reader, from + want - 1)) {
    have = want;
  } else {
    int64_t lo = 0, hi = want;  // lo bytes are there, hi bytes are not
    while (hi - lo > 1) {
      int64_t mid = lo + (hi - lo) / 2;
      if (file_has_byte_at(reader, from + mid - 1)) lo = mid;
      else hi = mid;
    }
    have = lo;
  }
  stream_seek(reader, static_cast<int32_t>(from), 0);
  return have;
}

// Seek to an absolute offset computed from file values; false when no file
// position can express it (the file cannot be that long).
bool seek_absolute(StreamReader* reader, int64_t offset) {
  if (offset < 0 || offset > FILE_POSITION_MAX) return false;
  stream_seek(reader, static_cast<int32_t>(offset), 0);
  return true;
}

// ---- header ----------------------------------------------------------------

int parse_header(Parse& p, uint16_t* pattern_count) {
  XmModule* m = p.module;
  StreamReader* r = p.reader;
  uint8_t magic[17];
  stream_seek(r, 0, 0);
  if (!read_exact(r, magic, 17) || memcmp(magic, XM_MAGIC, 17) != 0) return fail(XM_LOAD_NOT_XM);
  m->tick_handler = xm_tick;
  m->default_global_volume = 64;

  uint8_t version[2], size_bytes[4], counts[6], patterns[2], rest[264];
  stream_seek(r, 58, 0);
  if (!read_exact(r, version, 2) || !read_exact(r, size_bytes, 4) || !read_exact(r, counts, 6) ||
      !read_exact(r, patterns, 2) || !read_exact(r, rest, 264))
    return fail(XM_LOAD_TRUNCATED);
  p.version = le16(version);
  uint32_t header_size = le32(size_bytes);
  // The signed 16-bit fields take the file's 16 bits unchanged.
  m->song_length = static_cast<int16_t>(le16(counts));
  m->restart_position = static_cast<int16_t>(le16(counts + 2));
  m->num_channels = static_cast<int16_t>(le16(counts + 4));
  *pattern_count = le16(patterns);
  m->num_instruments = static_cast<int16_t>(le16(rest));
  m->flags = le16(rest + 2);
  m->default_speed = static_cast<int16_t>(le16(rest + 4));
  m->default_bpm = static_cast<int16_t>(le16(rest + 6));
  memcpy(m->order_table, rest + 8, 256);

  // SAFETY: the channel table has XM_MAX_CHANNELS (64) entries, a song
  // needs one order.
  if (m->num_channels <= 0 || m->num_channels > XM_MAX_CHANNELS) return fail(XM_LOAD_BAD_CHANNELS);
  if (m->song_length <= 0 || m->num_instruments < 0) return fail(XM_LOAD_BAD_HEADER);
  // SAFETY: the order table has 256 entries; the song restarts inside itself.
  if (m->song_length > 256) m->song_length = 256;
  if (m->restart_position < 0 || m->restart_position >= m->song_length) m->restart_position = 0;
  // SAFETY: the renderer needs a tick of at least one frame.
  if (m->default_bpm < 1) m->default_bpm = 1;
  if (m->default_bpm > XM_LOADER_BPM_MAX) m->default_bpm = XM_LOADER_BPM_MAX;

  if (!seek_absolute(r, 60 + static_cast<int64_t>(header_size))) return fail(XM_LOAD_TRUNCATED);
  return 1;
}

// ---- patterns ----------------------------------------------------------------

// One packed cell: a mask byte (bit 7 set; bits 0..4 say which of note,
// instrument, volume, effect, param follow) or a note byte followed by the
// other four. One read call per byte. A cell the file ends inside is left
// empty.
int read_cell(StreamReader* r, XmNote* cell) {
  XmNote read = {};
  uint8_t first;
  if (!read_byte(r, &first)) return 0;
  uint8_t* fields[5] = {&read.note, &read.instrument, &read.volume, &read.effect, &read.param};
  if (first & 0x80) {
    for (int i = 0; i < 5; ++i)
      if ((first >> i) & 1)
        if (!read_byte(r, fields[i])) return 0;
  } else {
    read.note = first;
    for (int i = 1; i < 5; ++i)
      if (!read_byte(r, fields[i])) return 0;
  }
  if (read.note == 97) read.note = XM_NOTE_KEY_OFF;
  if (read.instrument > 128) read.instrument = 0;
  *cell = read;
  return 1;
}

// Allocates a pattern's cells; the first `backed` of them have file bytes
// behind them, the rest count against the unbacked-cell cap.
int allocate_cells(Parse& p, XmPattern* pattern, int32_t rows, uint64_t backed) {
  uint64_t cells = static_cast<uint64_t>(p.module->num_channels) * static_cast<uint64_t>(rows);
  if (backed < cells) {
    p.unbacked_cells += cells - backed;
    if (p.unbacked_cells > XM_LOADER_MAX_UNBACKED_CELLS) return fail(XM_LOAD_TOO_LARGE);
  }
  pattern->notes = static_cast<XmNote*>(xm_calloc(static_cast<size_t>(cells), sizeof(XmNote)));
  if (!pattern->notes) return fail(XM_LOAD_OUT_OF_MEMORY);
  pattern->num_rows = rows;
  return 1;
}

// One pattern of the file. A header the file ends inside gives a pattern of
// 64 empty rows (as one the file lacks); data cut short keeps the cells read.
int parse_pattern(Parse& p, XmPattern* pattern) {
  StreamReader* r = p.reader;
  const bool short_header = p.version == XM_VERSION_102;
  // Header length (4 bytes, not used), packing type (1, not used), rows
  // (1.02: one byte of rows - 1; else 2 bytes), packed size (2).
  uint8_t head[9];
  if (p.file_ended || !read_exact(r, head, short_header ? 8 : 9)) {
    p.file_ended = true;
    return allocate_cells(p, pattern, 64, 0);
  }
  const int32_t rows = short_header ? head[5] + 1 : le16(head + 5);
  const uint16_t packed_size = le16(head + (short_header ? 6 : 7));
  const int64_t cells = static_cast<int64_t>(p.module->num_channels) * rows;
  const bool has_data = packed_size != 0 && cells > 0;
  // SAFETY: every cell takes at least one byte, so only that many cells
  // count as backed by the file.
  const int64_t backed = has_data ? bytes_available(r, stream_tell(r), cells) : 0;
  // SAFETY: row processing reads the first row of every pattern it enters.
  const int32_t stored_rows = rows > 0 ? rows : 1;
  if (!allocate_cells(p, pattern, stored_rows, static_cast<uint64_t>(backed))) return 0;
  if (has_data)
    for (int64_t c = 0; c < cells; ++c)
      if (!read_cell(r, &pattern->notes[c])) {
        p.file_ended = true;
        break;
      }
  return 1;
}

int parse_patterns(Parse& p, uint16_t pattern_count) {
  XmModule* m = p.module;
  m->num_patterns_used = 0;
  for (int32_t i = 0; i < m->song_length; ++i)
    if (m->order_table[i] >= m->num_patterns_used) m->num_patterns_used = m->order_table[i] + 1;
  m->num_patterns_alloc = pattern_count > m->num_patterns_used ? pattern_count : m->num_patterns_used;

  // At most 65535 entries (the 16-bit count), whatever the file holds.
  m->patterns = static_cast<XmPattern*>(xm_calloc(static_cast<size_t>(m->num_patterns_alloc), sizeof(XmPattern)));
  if (!m->patterns) return fail(XM_LOAD_OUT_OF_MEMORY);

  for (int32_t i = 0; i < pattern_count; ++i)
    if (!parse_pattern(p, &m->patterns[i])) return 0;
  // Patterns the order table names but the file lacks: 64 empty rows.
  for (int32_t i = pattern_count; i < m->num_patterns_used; ++i)
    if (!allocate_cells(p, &m->patterns[i], 64, 0)) return 0;
  return 1;
}

// ---- instruments and samples ---------------------------------------------------

void decode_envelope(XmEnvelopePoint* points, const uint8_t* bytes) {
  for (int k = 0; k < 12; ++k) {
    points[k].tick = le16(bytes + 4 * k);
    points[k].value = le16(bytes + 4 * k + 2);
  }
}

// SAFETY: a loop must lie within the sample (the resampler and the guard
// value rely on it); a sample without a loop spans the whole sample.
void clamp_loop(XmSample* s) {
  if (s->loop_mode != XM_LOOP_NONE && s->loop_start >= s->length) s->loop_mode = XM_LOOP_NONE;
  if (s->loop_mode == XM_LOOP_NONE) {
    s->loop_start = 0;
    s->loop_length = s->length;
  } else if (static_cast<uint64_t>(s->loop_start) + s->loop_length > s->length) {
    s->loop_length = s->length - s->loop_start;
  }
}

// The sample header's bytes the loader needs: 14 of lengths, volume and
// finetune, then type, panning and relative note. The reserved byte (ADPCM
// marker) and the 22-byte name follow.
constexpr int64_t SAMPLE_HEADER_BYTES = 40;
constexpr int64_t SAMPLE_HEADER_NEEDED = 17;
constexpr uint8_t ADPCM_MARKER = 0xAD;

// Bytes that ModPlug ADPCM data of `length` values takes in the file.
int64_t adpcm_file_bytes(uint32_t length) { return 16 + (int64_t{length} + 1) / 2; }

int parse_sample_header(Parse& p, XmSample* s) {
  StreamReader* r = p.reader;
  uint8_t head[14], type, pan_note[2], reserved = 0;
  if (!read_exact(r, head, 14) || !read_byte(r, &type) || !read_exact(r, pan_note, 2))
    return fail(XM_LOAD_TRUNCATED);  // the caller made sure the file holds these
  if (!read_byte(r, &reserved)) reserved = 0;
  s->length = le32(head);
  s->loop_start = le32(head + 4);
  s->loop_length = le32(head + 8);
  s->volume = head[12];
  s->finetune = static_cast<int8_t>(head[13]);
  s->loop_mode = XM_LOOP_NONE;
  s->bits = 8;
  if (type & 0x01) s->loop_mode = XM_LOOP_FORWARD;
  if (type & 0x02) s->loop_mode = XM_LOOP_PINGPONG;  // both bits: ping-pong
  if (type & 0x10) s->bits = 16;
  if (s->loop_mode == XM_LOOP_NONE) {
    s->loop_start = 0;
    s->loop_length = s->length;
  }
  if (s->bits == 16) {  // bytes to values
    s->length >>= 1;
    s->loop_start >>= 1;
    s->loop_length >>= 1;
  } else if (reserved == ADPCM_MARKER) {
    s->bits = 4;  // lengths stay in 8-bit values
  }
  if (s->loop_length == 0) {  // a loop of zero length is no loop
    s->loop_start = 0;
    s->loop_length = s->length;
    s->loop_mode = XM_LOOP_NONE;
  }
  s->panning = pan_note[0];
  s->relative_note = static_cast<int8_t>(pan_note[1]);
  // The name, as much of it as the file holds (the record is zero-filled);
  // the position moves on by 22 whether or not the bytes are there.
  const int32_t name_at = stream_tell(r);
  stream_read(s->name, 22, r);
  stream_seek(r, name_at + 22, 0);
  clamp_loop(s);
  // SAFETY: with a sample loader the file does not bound the data; the
  // supplied samples of one load share one cap.
  if (p.module->sample_loader) {
    p.supplied_values += s->length;
    if (p.supplied_values > XM_LOADER_MAX_SUPPLIED_VALUES) return fail(XM_LOAD_TOO_LARGE);
  }
  return 1;
}

// EXACT: delta decoding over the 16-bit values, modulo 65536, the value
// before the first counting as 0 (for 8-bit data widened by 256 first this
// equals summing the 8-bit deltas modulo 256).
void undo_delta(int16_t* data, uint32_t count) {
  uint16_t previous = 0;
  for (uint32_t k = 0; k < count; ++k) {
    previous = static_cast<uint16_t>(previous + static_cast<uint16_t>(data[k]));
    data[k] = static_cast<int16_t>(previous);
  }
}

// Widens 8-bit values to 16 bits: the signed byte times 256.
void widen_8bit(int16_t* data, const uint8_t* bytes, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) data[k] = static_cast<int16_t>(static_cast<int8_t>(bytes[k]) * 256);
}

// Little-endian 16-bit values in place (the buffer is the sample's data).
void decode_le16_in_place(int16_t* data, uint32_t count) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(data);
  for (uint32_t k = 0; k < count; ++k) data[k] = static_cast<int16_t>(le16(bytes + 2 * k));
}

// The sample's data: length + 8 values, zero-filled (the 8 spare values
// after the sample stay zero).
int allocate_sample_data(XmSample* s) {
  s->data = static_cast<int16_t*>(xm_calloc(static_cast<size_t>(s->length) + 8, sizeof(int16_t)));
  return s->data ? 1 : fail(XM_LOAD_OUT_OF_MEMORY);
}

// Guard value after the loop, for interpolation across the wrap.
// loop_start + loop_length <= length < length + 8 (clamp_loop).
void write_guard(XmSample* s) {
  const uint32_t e = s->loop_start + s->loop_length;
  if (s->loop_mode == XM_LOOP_PINGPONG) s->data[e] = s->data[e - 1];
  if (s->loop_mode == XM_LOOP_FORWARD) s->data[e] = s->data[s->loop_start];
}

// Data cut short: `delivered` of the sample's `length` values are in the
// file, `missing` bytes are not. SAFETY: the missing values stay zero within
// the per-load allowance of missing bytes; past it the sample is cut to what
// the file delivered. Returns false when nothing is left of it.
bool keep_cut_sample(Parse& p, XmSample* s, uint32_t delivered, uint64_t missing) {
  p.file_ended = true;
  if (p.missing_sample_bytes + missing <= XM_LOADER_MAX_MISSING_SAMPLE_BYTES) {
    p.missing_sample_bytes += missing;
  } else {
    s->length = delivered;
    clamp_loop(s);
  }
  return s->length != 0;
}

// ModPlug ADPCM: the 16 deltas, then two table indices per byte, low nibble
// first; the running 8-bit value (from 0, wrapping) is the sample value.
int load_adpcm_data(Parse& p, XmSample* s) {
  StreamReader* r = p.reader;
  const int64_t file_bytes = adpcm_file_bytes(s->length);
  const int64_t have = bytes_available(r, stream_tell(r), file_bytes);
  const int64_t whole = have <= 16 ? 0 : 2 * (have - 16);
  uint32_t delivered = whole < s->length ? static_cast<uint32_t>(whole) : s->length;
  // Missing bytes counted as 8-bit values (two per ADPCM byte).
  if (delivered < s->length && !keep_cut_sample(p, s, delivered, s->length - delivered)) return 1;
  if (!allocate_sample_data(s)) return 0;
  s->bits = 16;
  int8_t table[16] = {};
  if (delivered > 0 && !read_exact(r, table, 16)) delivered = 0;
  uint8_t chunk[4096];
  int8_t value = 0;
  uint32_t k = 0;
  while (k < delivered) {
    const uint32_t want = (delivered - k + 1) / 2;
    const int32_t ask = static_cast<int32_t>(want < sizeof chunk ? want : sizeof chunk);
    const int32_t got = stream_read(chunk, ask, r);
    for (int32_t b = 0; b < got && k < delivered; ++b) {
      // EXACT: the sum wraps in 8 bits.
      value = static_cast<int8_t>(static_cast<uint8_t>(value) + static_cast<uint8_t>(table[chunk[b] & 0x0F]));
      s->data[k++] = static_cast<int16_t>(value * 256);
      if (k == delivered) break;
      value = static_cast<int8_t>(static_cast<uint8_t>(value) + static_cast<uint8_t>(table[chunk[b] >> 4]));
      s->data[k++] = static_cast<int16_t>(value * 256);
    }
    if (got < ask) break;  // a file that delivers less than the probe promised leaves zeros
  }
  write_guard(s);
  return 1;
}

int load_sample_data(Parse& p, XmSample* s, int32_t instrument, int32_t slot) {
  if (s->length == 0) return 1;
  StreamReader* r = p.reader;
  if (s->bits == 4 && !p.module->sample_loader) return load_adpcm_data(p, s);
  // ADPCM with a sample loader: the loader delivers the plain 8-bit values.
  const bool adpcm = s->bits == 4;
  if (adpcm) s->bits = 8;
  const uint32_t bytes_per_value = s->bits / 8u;
  uint32_t decoded = s->length;  // values that come from the file (or the loader)
  uint8_t* bytes8 = nullptr;     // 8-bit data before widening

  if (p.module->sample_loader) {
    // length <= 2^28 (the cap), so the byte count fits its signed 32-bit argument.
    const int32_t byte_count = static_cast<int32_t>(s->length * bytes_per_value);
    if (!allocate_sample_data(s)) return 0;
    if (s->bits == 16) {
      p.module->sample_loader(s->data, byte_count, 16, instrument, slot);
    } else {
      bytes8 = static_cast<uint8_t*>(xm_calloc(static_cast<size_t>(s->length) + 16, 1));
      if (!bytes8) return fail(XM_LOAD_OUT_OF_MEMORY);
      p.module->sample_loader(bytes8, byte_count, 8, instrument, slot);
    }
    // Skip the file's copy of the data.
    stream_seek(r, adpcm ? static_cast<int32_t>(adpcm_file_bytes(s->length)) : byte_count, 1);
  } else {
    const int64_t byte_count = static_cast<int64_t>(s->length) * bytes_per_value;
    const int64_t have = bytes_available(r, stream_tell(r), byte_count);
    decoded = static_cast<uint32_t>(have / bytes_per_value);
    if (decoded > s->length) decoded = s->length;
    if (have < byte_count && !keep_cut_sample(p, s, decoded, static_cast<uint64_t>(byte_count - have))) return 1;
    if (!allocate_sample_data(s)) return 0;
    const int32_t to_read = static_cast<int32_t>(static_cast<int64_t>(decoded) * bytes_per_value);
    void* target = s->data;
    if (s->bits == 8) {
      bytes8 = static_cast<uint8_t*>(xm_calloc(static_cast<size_t>(s->length) + 16, 1));
      if (!bytes8) return fail(XM_LOAD_OUT_OF_MEMORY);
      target = bytes8;
    }
    // A file that delivers less than the probe promised leaves zeros.
    const int32_t got = stream_read(target, to_read, r);
    if (got >= 0 && got < to_read) decoded = static_cast<uint32_t>(got) / bytes_per_value;
    if (got < 0) decoded = 0;
  }

  if (s->bits == 8) {
    widen_8bit(s->data, bytes8, decoded);
    xm_dealloc(bytes8);
    s->bits = 16;
  } else {
    decode_le16_in_place(s->data, decoded);
    // Values the file did not deliver (including half of one) stay zero.
    for (uint32_t k = decoded; k < s->length; ++k) s->data[k] = 0;
  }
  if (!p.module->sample_loader) undo_delta(s->data, decoded);
  write_guard(s);
  return 1;
}

// Instrument header sizes: the fields a header must hold, and the standard
// size the next part follows at when the file's size cannot be right.
constexpr int64_t INSTRUMENT_FIELDS_EMPTY = 29;     // size, name, type, sample count
constexpr int64_t INSTRUMENT_FIELDS_SAMPLES = 241;  // + sample header size, map, envelopes, vibrato, fadeout
constexpr int64_t INSTRUMENT_STANDARD_SAMPLES = 263;

void set_silent_slots(XmInstrument* ins, int32_t from) {
  for (int32_t s = from; s < XM_MAX_SAMPLES; ++s) ins->samples[s] = &xm_silent_sample;
}

// The file ends before instrument `first_missing`: that one and every later
// one will be empty instruments.
void mark_file_end(Parse& p, int32_t first_missing) {
  XmModule* m = p.module;
  p.file_ended = true;
  if (m->missing_instruments == 0 && first_missing < m->num_instruments)
    m->missing_instruments = static_cast<int16_t>(m->num_instruments - first_missing);
}

// The file ends before or inside instrument `index`: it and every later one
// are empty instruments.
int end_of_instruments(Parse& p, int32_t index) {
  mark_file_end(p, index);
  XmInstrument* ins = &p.module->instruments[index];
  *ins = XmInstrument{};
  set_silent_slots(ins, 0);
  return 1;
}

// Where the part after an instrument header starts: at the file's header
// size when that holds the fields and fits the file; -1 when a size up to
// the standard 263 reaches past the end (the file ends inside the header);
// else, for a size that cannot be right, at the standard size.
int64_t after_instrument_header(StreamReader* r, int64_t start, uint32_t header_size, int64_t fields,
                                int64_t standard) {
  if (header_size < fields) return start + standard;
  if (file_has_byte_at(r, start + static_cast<int64_t>(header_size) - 1)) return start + header_size;
  return header_size <= INSTRUMENT_STANDARD_SAMPLES ? -1 : start + standard;
}

// The instrument's header and its sample headers (not the sample data).
int parse_instrument_header(Parse& p, int32_t index) {
  XmModule* m = p.module;
  StreamReader* r = p.reader;
  XmInstrument* ins = &m->instruments[index];
  if (p.file_ended) return end_of_instruments(p, index);
  const int64_t start = stream_tell(r);
  uint8_t size_bytes[4], name_type[23], count_bytes[2];
  if (!read_exact(r, size_bytes, 4) || !read_exact(r, name_type, 23) || !read_exact(r, count_bytes, 2))
    return end_of_instruments(p, index);
  const uint32_t header_size = le32(size_bytes);
  const uint16_t num_samples = le16(count_bytes);
  memcpy(ins->name, name_type, 22);
  if (num_samples > XM_MAX_SAMPLES) return fail(XM_LOAD_TOO_MANY_SAMPLES);

  if (num_samples == 0) {
    set_silent_slots(ins, 0);
    const int64_t next =
        after_instrument_header(r, start, header_size, INSTRUMENT_FIELDS_EMPTY, INSTRUMENT_FIELDS_EMPTY);
    // Cut in its padding: this instrument is whole (and empty), the next
    // ones are missing.
    if (next < 0 || !seek_absolute(r, next)) mark_file_end(p, index + 1);
    return 1;
  }

  uint8_t sample_header_size[4], map[96], vol_env[48], pan_env[48], fields[16];
  if (!read_exact(r, sample_header_size, 4) || !read_exact(r, map, 96) || !read_exact(r, vol_env, 48) ||
      !read_exact(r, pan_env, 48) || !read_exact(r, fields, 16))
    return end_of_instruments(p, index);
  const int64_t headers_at =
      after_instrument_header(r, start, header_size, INSTRUMENT_FIELDS_SAMPLES, INSTRUMENT_STANDARD_SAMPLES);
  // SAFETY: sample records only for sample headers the file holds.
  const int64_t headers_bytes = (num_samples - 1) * SAMPLE_HEADER_BYTES + SAMPLE_HEADER_NEEDED;
  if (headers_at < 0 || headers_at > FILE_POSITION_MAX || bytes_available(r, headers_at, headers_bytes) < headers_bytes)
    return end_of_instruments(p, index);

  memcpy(ins->note_sample_map, map, 96);
  decode_envelope(ins->volume_envelope, vol_env);
  decode_envelope(ins->panning_envelope, pan_env);
  ins->volume_env_points = fields[0];
  ins->panning_env_points = fields[1];
  ins->volume_env_sustain = fields[2];
  ins->volume_env_loop_start = fields[3];
  ins->volume_env_loop_end = fields[4];
  ins->panning_env_sustain = fields[5];
  ins->panning_env_loop_start = fields[6];
  ins->panning_env_loop_end = fields[7];
  ins->volume_env_flags = fields[8];
  ins->panning_env_flags = fields[9];
  ins->vibrato_type = fields[10];
  ins->vibrato_sweep = fields[11];
  ins->vibrato_depth = fields[12];
  ins->vibrato_rate = fields[13];
  // EXACT: doubled in 16 bits; 0x8000 becomes 0.
  ins->fadeout = static_cast<uint16_t>(le16(fields + 14) * 2u);
  // SAFETY: the file holds at most 12 points.
  if (ins->volume_env_points > 12) ins->volume_env_points = 12;
  if (ins->panning_env_points > 12) ins->panning_env_points = 12;
  if (ins->volume_env_points < 2) ins->volume_env_flags = 0;
  if (ins->panning_env_points < 2) ins->panning_env_flags = 0;

  // bytes_available left the position at headers_at.
  ins->num_samples = num_samples;
  for (int32_t s = 0; s < num_samples; ++s) {
    XmSample* sample = static_cast<XmSample*>(xm_calloc(1, sizeof(XmSample)));
    if (!sample) return fail(XM_LOAD_OUT_OF_MEMORY);
    ins->samples[s] = sample;
    if (!parse_sample_header(p, sample)) return 0;
  }
  set_silent_slots(ins, num_samples);
  return 1;
}

// The data of each sample of the instrument, in slot order. In the 1.04
// layout the next instrument follows the last sample's data directly.
int parse_instrument_data(Parse& p, int32_t index) {
  XmInstrument* ins = &p.module->instruments[index];
  for (int32_t s = 0; s < ins->num_samples; ++s)
    if (!load_sample_data(p, ins->samples[s], index, s)) return 0;
  return 1;
}

int allocate_instruments(Parse& p) {
  XmModule* m = p.module;
  if (m->num_instruments > 0) {
    m->instruments =
        static_cast<XmInstrument*>(xm_calloc(static_cast<size_t>(m->num_instruments), sizeof(XmInstrument)));
    if (!m->instruments) return fail(XM_LOAD_OUT_OF_MEMORY);
  }
  return 1;
}

// 1.04: patterns, then per instrument its headers and its sample data.
// 1.02 and 1.03: every instrument's headers, the patterns, then the data of
// every sample.
int parse_body(Parse& p, uint16_t pattern_count) {
  XmModule* m = p.module;
  if (!allocate_instruments(p)) return 0;
  if (p.version == XM_VERSION_102 || p.version == XM_VERSION_103) {
    for (int32_t i = 0; i < m->num_instruments; ++i)
      if (!parse_instrument_header(p, i)) return 0;
    if (!parse_patterns(p, pattern_count)) return 0;
    for (int32_t i = 0; i < m->num_instruments; ++i)
      if (!parse_instrument_data(p, i)) return 0;
    return 1;
  }
  if (!parse_patterns(p, pattern_count)) return 0;
  for (int32_t i = 0; i < m->num_instruments; ++i)
    if (!parse_instrument_header(p, i) || !parse_instrument_data(p, i)) return 0;
  return 1;
}

// Frees what the module owns and the module; tolerates every partly built
// state (counts are set before the arrays they describe are filled, and
// every array starts zero-filled).
void release_module(XmModule* module) {
  if (module->instruments) {
    for (int32_t i = 0; i < module->num_instruments; ++i) {
      XmInstrument* ins = &module->instruments[i];
      for (int32_t s = 0; s < ins->num_samples && s < XM_MAX_SAMPLES; ++s) {
        XmSample* sample = ins->samples[s];
        if (!sample || sample == &xm_silent_sample) continue;
        xm_dealloc(sample->data);
        xm_dealloc(sample);
      }
    }
    xm_dealloc(module->instruments);
  }
  if (module->patterns) {
    for (int32_t i = 0; i < module->num_patterns_alloc; ++i) xm_dealloc(module->patterns[i].notes);
    xm_dealloc(module->patterns);
  }
  xm_dealloc(module);
}

}  // namespace

// The last error is per thread: the platform's thread word.
void xm_set_load_error(int code) { platform_set_thread_word(code); }

int xm_parse_module(XmModule* module, StreamReader* reader) {
  if (!module || !reader) return fail(XM_LOAD_BAD_HEADER);
  Parse p = {module, reader, 0, 0, 0, 0, false};
  uint16_t pattern_count = 0;
  if (!parse_header(p, &pattern_count)) return 0;
  if (!parse_body(p, pattern_count)) return 0;
  xm_set_load_error(XM_LOAD_OK);
  return 1;
}

namespace {

// The module of an open reader (closed here in every case), or null with
// the reason recorded.
XmModule* load_from(StreamReader* reader, XmSampleLoader sample_loader) {
  XmModule* module = static_cast<XmModule*>(xm_calloc(1, sizeof(XmModule)));
  if (!module) {
    stream_close(reader);
    xm_set_load_error(XM_LOAD_OUT_OF_MEMORY);
    return nullptr;
  }
  module->sample_loader = sample_loader;
  xm_set_load_error(XM_LOAD_BAD_HEADER);  // replaced by the parser's own verdict
  const int parsed = xm_parse_module(module, reader);
  stream_close(reader);
  if (parsed) return module;
  release_module(module);
  return nullptr;
}

}  // namespace

extern "C" XmModule* xm_load(const char* path, XmSampleLoader sample_loader) {
  if (!xm_file_callbacks_installed()) {
    xm_set_load_error(XM_LOAD_NO_CALLBACKS);
    return nullptr;
  }
  int no_memory = 0;
  StreamReader* reader = path ? stream_open(path, &no_memory) : nullptr;
  if (!reader) {
    // A reader that could not be allocated is out of memory, not a file
    // that cannot be opened.
    xm_set_load_error(no_memory ? XM_LOAD_OUT_OF_MEMORY : XM_LOAD_OPEN_FAILED);
    return nullptr;
  }
  return load_from(reader, sample_loader);
}

extern "C" XmModule* xm_load_memory(const void* data, size_t bytes, XmSampleLoader sample_loader) {
  // No buffer is a file that cannot be opened (no bytes at no address are
  // an empty file); a buffer beyond what the reader's 32-bit positions
  // reach, one the player does not accept.
  static const uint8_t no_bytes[1] = {0};
  if (!data && bytes == 0) data = no_bytes;
  if (!data) {
    xm_set_load_error(XM_LOAD_OPEN_FAILED);
    return nullptr;
  }
  if (bytes > static_cast<size_t>(INT32_MAX)) {
    xm_set_load_error(XM_LOAD_TOO_LARGE);
    return nullptr;
  }
  StreamReader* reader = stream_open_memory(data, static_cast<int64_t>(bytes));
  if (!reader) {
    xm_set_load_error(XM_LOAD_OUT_OF_MEMORY);
    return nullptr;
  }
  return load_from(reader, sample_loader);
}

extern "C" int32_t xm_free(XmModule* module) {
  if (!module) return 0;
  xm_stop(module);  // ends its playback or offline render, waiting for the thread
  release_module(module);
  return 1;
}

extern "C" int32_t xm_load_error(void) { return platform_thread_word(); }

extern "C" const char* xm_load_error_text(int32_t code) {
  switch (code) {
    case XM_LOAD_OK: return "no error";
    case XM_LOAD_NO_CALLBACKS: return "file callbacks not installed";
    case XM_LOAD_OPEN_FAILED: return "cannot open the file";
    case XM_LOAD_NOT_XM: return "not an XM file";
    case XM_LOAD_TRUNCATED: return "the file is truncated";
    case XM_LOAD_BAD_CHANNELS: return "unsupported number of channels (1 to 64 are playable)";
    case XM_LOAD_BAD_HEADER: return "invalid module header";
    case XM_LOAD_TOO_MANY_SAMPLES: return "an instrument has more than 32 samples";
    case XM_LOAD_TOO_LARGE: return "a size in the file exceeds what the player accepts";
    case XM_LOAD_OUT_OF_MEMORY: return "out of memory";
    default: return "unknown error";
  }
}
