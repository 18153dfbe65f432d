// xm_loader.cpp — the XM parser (xm_load, xm_parse_module) and the module
// release (xm_free). Writes only the records of load/xm_records.h, reads the
// file only through the stream reader, and leaves the playback fields zero
// (play start sets them). Every number of the file is decoded little-endian
// byte by byte, so the loader gives the same records on any host.
//
// Decisions for what the XM format does not promise (each tagged SAFETY
// where it is made). After a successful load every later reader may rely on:
// 1 <= num_channels <= 32; 1 <= song_length <= 256; restart_position <
// song_length; every order entry names an allocated pattern; every pattern
// has at least one row; every sample loop lies within its sample; envelope
// point counts are at most 12; 1 <= default_bpm <= XM_LOADER_BPM_MAX.
//   - Refused (xm_load_error() tells which): not "Extended Module: ";
//     0 or more than 32 channels (or negative); a song length below 1; a
//     negative instrument count; more than 16 samples in an instrument.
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
//     values, instrument counts up to 32767.
//   - Truncated files: every read of a header or of pattern data must deliver
//     all its bytes, else the load fails with XM_LOAD_TRUNCATED. Sample data
//     cut short keeps the sample: the values the file delivered are decoded,
//     the missing ones are zero. SAFETY: the missing bytes of one load may
//     add up to XM_LOADER_MAX_MISSING_SAMPLE_BYTES; past that, a sample is
//     cut to the values the file delivered (its loop clamped), so no sample
//     allocation exceeds the file by more than that constant.
//   - Allocation bounds. The parser learns how many bytes the file still
//     holds by probing (seek to the last byte it would need, read one byte,
//     seek back), since the callbacks have no way to ask for the size. Then:
//     pattern data (at least one byte per cell) and the pattern headers (9
//     bytes each) must be in the file before their arrays are allocated;
//     cells that no file byte backs (patterns with packed size 0, 0-row
//     patterns, patterns the order table names but the file lacks) are
//     capped at XM_LOADER_MAX_UNBACKED_CELLS in total; sample data is bounded
//     by the file as above; with an XmSampleLoader (the file does not bound
//     the data then) the samples of one load may hold at most
//     XM_LOADER_MAX_SUPPLIED_VALUES values together. Past a cap the load
//     fails with XM_LOAD_TOO_LARGE. The instrument array is bounded by the
//     16-bit count (32767 records, about 13 MiB).
//   - A failed load releases its partial module without xm_stop: the module
//     was never visible, so stopping another module's playback would be a
//     surprise for the caller.
#include "load/xm_loader.h"

#include <atomic>
#include <string.h>

#include "output/platform_thread.h"
#include "output/playback.h"
#include "replay/xm_clock.h"
#include "xm_alloc.h"

// SAFETY: caps on what file values may make the parser allocate (see above).
constexpr uint64_t XM_LOADER_MAX_UNBACKED_CELLS = uint64_t{1} << 24;      // 80 MiB of cells
constexpr uint64_t XM_LOADER_MAX_MISSING_SAMPLE_BYTES = uint64_t{1} << 20; // 1 MiB per load
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzz builds: 8 MiB, so an input that reaches the cap still takes a fraction
// of a second under the fuzzer's instrumentation (at 512 MiB one took 12 s),
// and the path past the cap is still taken.
constexpr uint64_t XM_LOADER_MAX_SUPPLIED_VALUES = uint64_t{1} << 22;
#else
constexpr uint64_t XM_LOADER_MAX_SUPPLIED_VALUES = uint64_t{1} << 28;      // 512 MiB per load
#endif
// The largest BPM whose tick is still at least one frame at XM_RATE_MIN
// (a tick is 2.5 * rate / BPM frames: 2.5 * 345 / 862 = 1.0006).
constexpr int16_t XM_LOADER_BPM_MAX = 862;

namespace {

const char XM_MAGIC[17] = {'E', 'x', 't', 'e', 'n', 'd', 'e', 'd', ' ', 'M',
                           'o', 'd', 'u', 'l', 'e', ':', ' '};

constexpr int64_t FILE_POSITION_MAX = 0x7FFFFFFF;  // the callbacks' positions are signed 32-bit

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One load in progress.
struct Parse {
  XmModule* module;
  StreamReader* reader;
  uint64_t unbacked_cells;        // cells allocated without file bytes behind them
  uint64_t missing_sample_bytes;  // sample bytes the file did not deliver, kept as zeros
  uint64_t supplied_values;       // sample values a sample loader is asked for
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
      if (file_has_byte_at(reader, from + mid - 1)) lo = mid; else hi = mid;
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

  uint8_t size_bytes[4], counts[6], patterns[2], rest[264];
  stream_seek(r, 60, 0);
  if (!read_exact(r, size_bytes, 4) || !read_exact(r, counts, 6) || !read_exact(r, patterns, 2) ||
      !read_exact(r, rest, 264))
    return fail(XM_LOAD_TRUNCATED);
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

  // SAFETY: the channel table has 32 entries, a song needs one order.
  if (m->num_channels <= 0 || m->num_channels > 32) return fail(XM_LOAD_BAD_CHANNELS);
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
// other four. One read call per byte.
int read_cell(StreamReader* r, XmNote* cell) {
  uint8_t first;
  if (!read_byte(r, &first)) return 0;
  uint8_t* fields[5] = {&cell->note, &cell->instrument, &cell->volume, &cell->effect, &cell->param};
  if (first & 0x80) {
    for (int i = 0; i < 5; ++i)
      if ((first >> i) & 1)
        if (!read_byte(r, fields[i])) return 0;
  } else {
    cell->note = first;
    for (int i = 1; i < 5; ++i)
      if (!read_byte(r, fields[i])) return 0;
  }
  if (cell->note == 97) cell->note = XM_NOTE_KEY_OFF;
  if (cell->instrument > 128) cell->instrument = 0;
  return 1;
}

// Allocates a pattern's cells; `backed` says whether file bytes stand behind
// them (else they count against the unbacked-cell cap).
int allocate_cells(Parse& p, XmPattern* pattern, int32_t rows, bool backed) {
  uint64_t cells = static_cast<uint64_t>(p.module->num_channels) * static_cast<uint64_t>(rows);
  if (!backed) {
    p.unbacked_cells += cells;
    if (p.unbacked_cells > XM_LOADER_MAX_UNBACKED_CELLS) return fail(XM_LOAD_TOO_LARGE);
  }
  pattern->notes = static_cast<XmNote*>(xm_calloc(static_cast<size_t>(cells), sizeof(XmNote)));
  if (!pattern->notes) return fail(XM_LOAD_OUT_OF_MEMORY);
  pattern->num_rows = rows;
  return 1;
}

int parse_patterns(Parse& p, uint16_t pattern_count) {
  XmModule* m = p.module;
  StreamReader* r = p.reader;
  m->num_patterns_used = 0;
  for (int32_t i = 0; i < m->song_length; ++i)
    if (m->order_table[i] >= m->num_patterns_used) m->num_patterns_used = m->order_table[i] + 1;
  m->num_patterns_alloc = pattern_count > m->num_patterns_used ? pattern_count : m->num_patterns_used;

  // SAFETY: the pattern headers (9 bytes each) must be in the file before
  // their array is allocated.
  int64_t start = stream_tell(r);
  int64_t header_bytes = 9 * static_cast<int64_t>(pattern_count);
  if (bytes_available(r, start, header_bytes) < header_bytes) return fail(XM_LOAD_TRUNCATED);

  m->patterns = static_cast<XmPattern*>(xm_calloc(static_cast<size_t>(m->num_patterns_alloc), sizeof(XmPattern)));
  if (!m->patterns) return fail(XM_LOAD_OUT_OF_MEMORY);

  const int32_t channels = m->num_channels;
  for (int32_t i = 0; i < pattern_count; ++i) {
    XmPattern* pattern = &m->patterns[i];
    uint8_t head[5], sizes[4];  // header length + packing type (not used); rows + packed size
    if (!read_exact(r, head, 5) || !read_exact(r, sizes, 4)) return fail(XM_LOAD_TRUNCATED);
    int32_t rows = le16(sizes);
    uint16_t packed_size = le16(sizes + 2);
    int64_t cells = static_cast<int64_t>(channels) * rows;
    bool has_data = packed_size != 0 && cells > 0;
    if (has_data) {
      // SAFETY: every cell takes at least one byte, so the cells the
      // allocation is for must be backed by that many bytes of the file.
      if (bytes_available(r, stream_tell(r), cells) < cells) return fail(XM_LOAD_TRUNCATED);
    }
    // SAFETY: row processing reads the first row of every pattern it enters.
    int32_t stored_rows = rows > 0 ? rows : 1;
    if (!allocate_cells(p, pattern, stored_rows, has_data)) return 0;
    if (has_data)
      for (int64_t c = 0; c < cells; ++c)
        if (!read_cell(r, &pattern->notes[c])) return fail(XM_LOAD_TRUNCATED);
  }
  // Patterns the order table names but the file lacks: 64 empty rows.
  for (int32_t i = pattern_count; i < m->num_patterns_used; ++i)
    if (!allocate_cells(p, &m->patterns[i], 64, false)) return 0;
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

int parse_sample_header(Parse& p, XmSample* s) {
  StreamReader* r = p.reader;
  uint8_t head[14], type, pan_note[2];
  if (!read_exact(r, head, 14) || !read_byte(r, &type) || !read_exact(r, pan_note, 2))
    return fail(XM_LOAD_TRUNCATED);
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
  }
  if (s->loop_length == 0) {  // a loop of zero length is no loop
    s->loop_start = 0;
    s->loop_length = s->length;
    s->loop_mode = XM_LOOP_NONE;
  }
  s->panning = pan_note[0];
  s->relative_note = static_cast<int8_t>(pan_note[1]);
  stream_seek(r, 23, 1);  // reserved byte and name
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

int load_sample_data(Parse& p, XmSample* s, int32_t instrument, int32_t slot) {
  if (s->length == 0) return 1;
  StreamReader* r = p.reader;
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
    stream_seek(r, byte_count, 1);  // skip the file's copy of the data
  } else {
    const int64_t byte_count = static_cast<int64_t>(s->length) * bytes_per_value;
    const int64_t from = stream_tell(r);
    const int64_t have = bytes_available(r, from, byte_count);
    if (have < byte_count) {
      // SAFETY: data cut short keeps the declared length (missing values
      // zero) within a per-load allowance; past it the sample is cut to what
      // the file delivered.
      uint64_t missing = static_cast<uint64_t>(byte_count - have);
      if (p.missing_sample_bytes + missing <= XM_LOADER_MAX_MISSING_SAMPLE_BYTES) {
        p.missing_sample_bytes += missing;
      } else {
        s->length = static_cast<uint32_t>(have / bytes_per_value);
        clamp_loop(s);
        if (s->length == 0) return 1;
      }
    }
    decoded = static_cast<uint32_t>(have / bytes_per_value);
    if (decoded > s->length) decoded = s->length;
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

  // Guard value after the loop, for interpolation across the wrap.
  // loop_start + loop_length <= length < length + 8 (clamp_loop).
  const uint32_t e = s->loop_start + s->loop_length;
  if (s->loop_mode == XM_LOOP_PINGPONG) s->data[e] = s->data[e - 1];
  if (s->loop_mode == XM_LOOP_FORWARD) s->data[e] = s->data[s->loop_start];
  return 1;
}

int parse_instrument(Parse& p, int32_t index) {
  XmModule* m = p.module;
  StreamReader* r = p.reader;
  XmInstrument* ins = &m->instruments[index];
  const int64_t start = stream_tell(r);
  uint8_t size_bytes[4], count_bytes[2];
  if (!read_exact(r, size_bytes, 4)) return fail(XM_LOAD_TRUNCATED);
  const uint32_t header_size = le32(size_bytes);
  stream_seek(r, 23, 1);  // name and type
  if (!read_exact(r, count_bytes, 2)) return fail(XM_LOAD_TRUNCATED);
  const uint16_t num_samples = le16(count_bytes);
  if (num_samples > 16) return fail(XM_LOAD_TOO_MANY_SAMPLES);
  ins->num_samples = num_samples;

  if (num_samples == 0) {
    for (int s = 0; s < 16; ++s) ins->samples[s] = &xm_silent_sample;
    if (!seek_absolute(r, start + header_size)) return fail(XM_LOAD_TRUNCATED);
    return 1;
  }

  uint8_t sample_header_size[4], map[96], vol_env[48], pan_env[48], fields[16];
  if (!read_exact(r, sample_header_size, 4) || !read_exact(r, map, 96) || !read_exact(r, vol_env, 48) ||
      !read_exact(r, pan_env, 48) || !read_exact(r, fields, 16))
    return fail(XM_LOAD_TRUNCATED);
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

  if (!seek_absolute(r, start + header_size)) return fail(XM_LOAD_TRUNCATED);
  for (int32_t s = 0; s < num_samples; ++s) {
    XmSample* sample = static_cast<XmSample*>(xm_calloc(1, sizeof(XmSample)));
    if (!sample) return fail(XM_LOAD_OUT_OF_MEMORY);
    ins->samples[s] = sample;
    if (!parse_sample_header(p, sample)) return 0;
  }
  for (int32_t s = num_samples; s < 16; ++s) ins->samples[s] = &xm_silent_sample;
  // The data of each sample in slot order; the next instrument follows the
  // last sample's data directly.
  for (int32_t s = 0; s < num_samples; ++s)
    if (!load_sample_data(p, ins->samples[s], index, s)) return 0;
  return 1;
}

int parse_instruments(Parse& p) {
  XmModule* m = p.module;
  if (m->num_instruments > 0) {
    m->instruments = static_cast<XmInstrument*>(xm_calloc(static_cast<size_t>(m->num_instruments), sizeof(XmInstrument)));
    if (!m->instruments) return fail(XM_LOAD_OUT_OF_MEMORY);
  }
  for (int32_t i = 0; i < m->num_instruments; ++i)
    if (!parse_instrument(p, i)) return 0;
  return 1;
}

// Frees what the module owns and the module; tolerates every partly built
// state (counts are set before the arrays they describe are filled, and
// every array starts zero-filled).
void release_module(XmModule* module) {
  if (module->instruments) {
    for (int32_t i = 0; i < module->num_instruments; ++i) {
      XmInstrument* ins = &module->instruments[i];
      for (int32_t s = 0; s < ins->num_samples && s < 16; ++s) {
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
  Parse p = {module, reader, 0, 0, 0};
  uint16_t pattern_count = 0;
  if (!parse_header(p, &pattern_count)) return 0;
  if (!parse_patterns(p, pattern_count)) return 0;
  if (!parse_instruments(p)) return 0;
  xm_set_load_error(XM_LOAD_OK);
  return 1;
}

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

extern "C" int32_t xm_free(XmModule* module) {
  if (!module) return 0;
  // The streaming thread may be inside a block render: let it finish.
  while (render_busy.load(std::memory_order_acquire)) platform_yield();
  xm_stop(module);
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
    case XM_LOAD_BAD_CHANNELS: return "unsupported number of channels (1 to 32 are playable)";
    case XM_LOAD_BAD_HEADER: return "invalid module header";
    case XM_LOAD_TOO_MANY_SAMPLES: return "an instrument has more than 16 samples";
    case XM_LOAD_TOO_LARGE: return "a size in the file exceeds what the player accepts";
    case XM_LOAD_OUT_OF_MEMORY: return "out of memory";
    default: return "unknown error";
  }
}
