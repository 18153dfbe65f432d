// parser.cpp — the XM parser (parse_song, load_song) and the song's release.
// Writes only the song records (song/records.h), reads the file only through
// the byte reader; the sample values are read and decoded in
// sample_data.cpp. Every number of the file is decoded little-endian
// byte by byte, so the loader gives the same records on any host.
//
// Decisions for what the XM format does not promise (each tagged SAFETY
// where it is made). After a successful load every later reader may rely on:
// 1 <= num_channels <= 64; 1 <= song_length <= 256; restart_position <
// song_length; every order entry names an allocated pattern; every pattern
// has at least one row; every sample loop lies within its sample; envelope
// point counts are at most 12; 1 <= default_bpm <= XM_LOADER_BPM_MAX;
// num_samples <= MAX_SAMPLES.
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
//     values, instrument counts up to 32767.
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
//   - Pattern header length and packed size (row count and packed size are
//     read at their standard places). The packed data follows the stated
//     header length when that is at least 9 and ends within the file
//     (FastTracker 2 and both peers skip it; FT2's pathead.xm states 272);
//     else the standard 9 (1.02: always its 8 bytes). Cells are read only
//     from the stated packed size: the cell it ends inside and all after are
//     empty (trackers that stop the data after the last used row; openmpt123
//     plays them, xmp refuses them), and the next pattern or instrument
//     starts right after the stated size, skipping what the cells left. A
//     size reaching past the end is a file cut inside the pattern data. A
//     module header size below 276 (21 holds one order) only moves the first
//     pattern; the order entries past the song are never played.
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
#include "song/parser.h"
#include "song/parse_state.h"

#include <stdint.h>
#include <string.h>

#include "platform/thread.h"
#include "base/alloc.h"

namespace xmplayer {

namespace {

const char XM_MAGIC[17] = {'E', 'x', 't', 'e', 'n', 'd', 'e', 'd', ' ', 'M', 'o', 'd', 'u', 'l', 'e', ':', ' '};

// The format versions at offset 58 with their own layouts (any other value
// reads as 1.04).
constexpr uint16_t XM_VERSION_102 = 0x0102;
constexpr uint16_t XM_VERSION_103 = 0x0103;

// ---- header ----------------------------------------------------------------

int parse_header(Parse& p, uint16_t* pattern_count) {
  Song* m = p.song;
  ByteReader* r = p.reader;
  uint8_t magic[17];
  reader_seek(r, 0, 0);
  if (!read_exact(r, magic, 17) || memcmp(magic, XM_MAGIC, 17) != 0) return fail(XM_LOAD_NOT_XM);
  m->default_global_volume = 64;

  uint8_t version[2], size_bytes[4], counts[6], patterns[2], rest[264];
  reader_seek(r, 58, 0);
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

  // SAFETY: the channel table has MAX_CHANNELS (64) entries, a song
  // needs one order.
  if (m->num_channels <= 0 || m->num_channels > MAX_CHANNELS) return fail(XM_LOAD_BAD_CHANNELS);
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

// What became of one packed cell.
enum CellRead { CELL_READ, CELL_PAST_DATA, CELL_PAST_FILE };

// One packed cell from the pattern's packed data, of which `*budget` bytes
// are left: a mask byte (bit 7 set; bits 0..4 say which of note,
// instrument, volume, effect, param follow) or a note byte followed by the
// other four. One read call per byte. A cell that needs more bytes than the
// packed data has left (CELL_PAST_DATA) or than the file holds
// (CELL_PAST_FILE) is left empty; no byte past the packed data is read.
CellRead read_cell(ByteReader* r, int32_t* budget, Cell* cell) {
  Cell read = {};
  auto next = [&](uint8_t* out) {
    if (*budget <= 0) return CELL_PAST_DATA;
    if (!read_byte(r, out)) return CELL_PAST_FILE;
    --*budget;
    return CELL_READ;
  };
  uint8_t first;
  CellRead got = next(&first);
  if (got != CELL_READ) return got;
  // A mask byte names the fields that follow; a note byte is the note, and
  // the other four fields follow.
  uint8_t mask = 0x1E;
  if (first & 0x80) mask = first;
  else read.note = first;
  uint8_t* fields[5] = {&read.note, &read.instrument, &read.volume, &read.effect, &read.param};
  for (int i = 0; i < 5; ++i)
    if ((mask >> i) & 1)
      if ((got = next(fields[i])) != CELL_READ) return got;
  if (read.note == 97) read.note = NOTE_KEY_OFF;
  if (read.instrument > 128) read.instrument = 0;
  *cell = read;
  return CELL_READ;
}

// Allocates a pattern's cells; the first `backed` of them have file bytes
// behind them, the rest count against the unbacked-cell cap.
int allocate_cells(Parse& p, Pattern* pattern, int32_t rows, uint64_t backed) {
  uint64_t cells = static_cast<uint64_t>(p.song->num_channels) * static_cast<uint64_t>(rows);
  if (backed < cells) {
    p.unbacked_cells += cells - backed;
    if (p.unbacked_cells > XM_LOADER_MAX_UNBACKED_CELLS) return fail(XM_LOAD_TOO_LARGE);
  }
  pattern->cells = static_cast<Cell*>(alloc_zeroed(static_cast<size_t>(cells), sizeof(Cell)));
  if (!pattern->cells) return fail(XM_LOAD_OUT_OF_MEMORY);
  pattern->num_rows = rows;
  return 1;
}

// The standard pattern header: length (4 bytes), packing type (1, not
// used), rows (1.02: one byte of rows - 1; else 2 bytes), packed size (2).
constexpr int64_t PATTERN_HEADER_STANDARD = 9;
constexpr int64_t PATTERN_HEADER_102 = 8;

// One pattern of the file. A header the file ends inside gives a pattern of
// 64 empty rows (as one the file lacks); data cut short keeps the cells read;
// cells past the packed data are empty; the next part starts right after the
// stated packed size.
int parse_pattern(Parse& p, Pattern* pattern) {
  ByteReader* r = p.reader;
  const bool short_header = p.version == XM_VERSION_102;
  const int64_t start = reader_tell(r);
  uint8_t head[PATTERN_HEADER_STANDARD];
  if (p.file_ended || !read_exact(r, head, short_header ? PATTERN_HEADER_102 : PATTERN_HEADER_STANDARD)) {
    p.file_ended = true;
    return allocate_cells(p, pattern, 64, 0);
  }
  const int32_t rows = short_header ? head[5] + 1 : le16(head + 5);
  const uint16_t packed_size = le16(head + (short_header ? 6 : 7));
  // The packed data follows the stated header length when that is at least
  // the standard 9 and the header so long ends within the file; else it
  // follows the standard header (1.02: always its 8 bytes).
  int64_t data_at = reader_tell(r);
  const uint32_t header_length = le32(head);
  if (!short_header && header_length > PATTERN_HEADER_STANDARD) {
    const int64_t stated = start + static_cast<int64_t>(header_length);
    if (stated <= FILE_POSITION_MAX && file_has_byte_at(r, stated - 1)) data_at = stated;
    seek_absolute(r, data_at);
  }
  const int64_t cells = static_cast<int64_t>(p.song->num_channels) * rows;
  const bool has_data = packed_size != 0 && cells > 0;
  // SAFETY: every cell takes at least one byte of the packed data, so only
  // as many cells as the file holds of it count as backed.
  const int64_t backed = has_data ? bytes_available(r, data_at, cells < packed_size ? cells : packed_size) : 0;
  // SAFETY: row processing reads the first row of every pattern it enters.
  const int32_t stored_rows = rows > 0 ? rows : 1;
  if (!allocate_cells(p, pattern, stored_rows, static_cast<uint64_t>(backed))) return 0;
  int32_t budget = packed_size;
  if (has_data)
    for (int64_t c = 0; c < cells; ++c) {
      const CellRead got = read_cell(r, &budget, &pattern->cells[c]);
      if (got == CELL_PAST_FILE) {
        p.file_ended = true;
        return 1;
      }
      if (got == CELL_PAST_DATA) break;
    }
  // Bytes of packed data the cells did not take are skipped; a stated size
  // reaching past the end is a file that ends inside the pattern data.
  if (budget > 0) {
    const int64_t data_end = data_at + packed_size;
    if (file_has_byte_at(r, data_end - 1)) seek_absolute(r, data_end);
    else p.file_ended = true;
  }
  return 1;
}

int parse_patterns(Parse& p, uint16_t pattern_count) {
  Song* m = p.song;
  m->num_patterns_used = 0;
  for (int32_t i = 0; i < m->song_length; ++i)
    if (m->order_table[i] >= m->num_patterns_used) m->num_patterns_used = m->order_table[i] + 1;
  m->num_patterns_alloc = pattern_count > m->num_patterns_used ? pattern_count : m->num_patterns_used;

  // At most 65535 entries (the 16-bit count), whatever the file holds.
  m->patterns = static_cast<Pattern*>(alloc_zeroed(static_cast<size_t>(m->num_patterns_alloc), sizeof(Pattern)));
  if (!m->patterns) return fail(XM_LOAD_OUT_OF_MEMORY);

  for (int32_t i = 0; i < pattern_count; ++i)
    if (!parse_pattern(p, &m->patterns[i])) return 0;
  // Patterns the order table names but the file lacks: 64 empty rows.
  for (int32_t i = pattern_count; i < m->num_patterns_used; ++i)
    if (!allocate_cells(p, &m->patterns[i], 64, 0)) return 0;
  return 1;
}

// ---- instruments and samples ---------------------------------------------------

void decode_envelope(EnvelopePoint* points, const uint8_t* bytes) {
  for (int k = 0; k < 12; ++k) {
    points[k].tick = le16(bytes + 4 * k);
    points[k].value = le16(bytes + 4 * k + 2);
  }
}

// The sample header's bytes the loader needs: 14 of lengths, volume and
// finetune, then type, panning and relative note. The reserved byte (ADPCM
// marker) and the 22-byte name follow.
constexpr int64_t SAMPLE_HEADER_BYTES = 40;
constexpr int64_t SAMPLE_HEADER_NEEDED = 17;
constexpr uint8_t ADPCM_MARKER = 0xAD;

int parse_sample_header(Parse& p, Sample* s) {
  ByteReader* r = p.reader;
  uint8_t head[14], type, pan_note[2], reserved = 0;
  if (!read_exact(r, head, 14) || !read_byte(r, &type) || !read_exact(r, pan_note, 2))
    return fail(XM_LOAD_TRUNCATED);  // the caller made sure the file holds these
  if (!read_byte(r, &reserved)) reserved = 0;
  s->length = le32(head);
  s->loop_start = le32(head + 4);
  s->loop_length = le32(head + 8);
  s->volume = head[12];
  s->finetune = static_cast<int8_t>(head[13]);
  s->loop_mode = LOOP_NONE;
  s->bits = 8;
  if (type & 0x01) s->loop_mode = LOOP_FORWARD;
  if (type & 0x02) s->loop_mode = LOOP_PINGPONG;  // both bits: ping-pong
  if (type & 0x10) s->bits = 16;
  if (s->loop_mode == LOOP_NONE) {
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
    s->loop_mode = LOOP_NONE;
  }
  s->panning = pan_note[0];
  s->relative_note = static_cast<int8_t>(pan_note[1]);
  // The name, as much of it as the file holds (the record is zero-filled);
  // the position moves on by 22 whether or not the bytes are there.
  const int32_t name_at = reader_tell(r);
  reader_read(s->name, 22, r);
  reader_seek(r, name_at + 22, 0);
  clamp_loop(s);
  // SAFETY: with a sample loader the file does not bound the data; the
  // supplied samples of one load share one cap.
  if (p.song->sample_loader) {
    p.supplied_values += s->length;
    if (p.supplied_values > XM_LOADER_MAX_SUPPLIED_VALUES) return fail(XM_LOAD_TOO_LARGE);
  }
  return 1;
}

void set_silent_slots(Instrument* ins, int32_t from) {
  for (int32_t s = from; s < MAX_SAMPLES; ++s) ins->samples[s] = &silent_sample;
}

// The file ends before instrument `first_missing`: that one and every later
// one will be empty instruments.
void mark_file_end(Parse& p, int32_t first_missing) {
  Song* m = p.song;
  p.file_ended = true;
  if (m->missing_instruments == 0 && first_missing < m->num_instruments)
    m->missing_instruments = static_cast<int16_t>(m->num_instruments - first_missing);
}

// The file ends before or inside instrument `index`: it and every later one
// are empty instruments.
int end_of_instruments(Parse& p, int32_t index) {
  mark_file_end(p, index);
  Instrument* ins = &p.song->instruments[index];
  *ins = Instrument{};
  set_silent_slots(ins, 0);
  return 1;
}

// Instrument header sizes: the fields a header must hold, and the standard
// size the next part follows at when the file's size cannot be right.
constexpr int64_t INSTRUMENT_FIELDS_EMPTY = 29;     // size, name, type, sample count
constexpr int64_t INSTRUMENT_FIELDS_SAMPLES = 241;  // + sample header size, map, envelopes, vibrato, fadeout
constexpr int64_t INSTRUMENT_STANDARD_SAMPLES = 263;

// Where the part after an instrument header starts: at the file's header
// size when that holds the fields and fits the file; -1 when a size up to
// the standard 263 reaches past the end (the file ends inside the header);
// else, for a size that cannot be right, at the standard size.
int64_t after_instrument_header(ByteReader* r, int64_t start, uint32_t header_size, int64_t fields, int64_t standard) {
  if (header_size < fields) return start + standard;
  if (file_has_byte_at(r, start + static_cast<int64_t>(header_size) - 1)) return start + header_size;
  return header_size <= INSTRUMENT_STANDARD_SAMPLES ? -1 : start + standard;
}

// The instrument's header and its sample headers (not the sample data).
int parse_instrument_header(Parse& p, int32_t index) {
  Song* m = p.song;
  ByteReader* r = p.reader;
  Instrument* ins = &m->instruments[index];
  if (p.file_ended) return end_of_instruments(p, index);
  const int64_t start = reader_tell(r);
  uint8_t size_bytes[4], name_type[23], count_bytes[2];
  if (!read_exact(r, size_bytes, 4) || !read_exact(r, name_type, 23) || !read_exact(r, count_bytes, 2))
    return end_of_instruments(p, index);
  const uint32_t header_size = le32(size_bytes);
  const uint16_t num_samples = le16(count_bytes);
  memcpy(ins->name, name_type, 22);
  if (num_samples > MAX_SAMPLES) return fail(XM_LOAD_TOO_MANY_SAMPLES);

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
    Sample* sample = static_cast<Sample*>(alloc_zeroed(1, sizeof(Sample)));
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
  Instrument* ins = &p.song->instruments[index];
  for (int32_t s = 0; s < ins->num_samples; ++s)
    if (!load_sample_data(p, ins->samples[s], index, s)) return 0;
  return 1;
}

int allocate_instruments(Parse& p) {
  Song* m = p.song;
  if (m->num_instruments > 0) {
    m->instruments =
        static_cast<Instrument*>(alloc_zeroed(static_cast<size_t>(m->num_instruments), sizeof(Instrument)));
    if (!m->instruments) return fail(XM_LOAD_OUT_OF_MEMORY);
  }
  return 1;
}

// 1.04: patterns, then per instrument its headers and its sample data.
// 1.02 and 1.03: every instrument's headers, the patterns, then the data of
// every sample.
int parse_body(Parse& p, uint16_t pattern_count) {
  Song* m = p.song;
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

}  // namespace

int parse_song(Song* song, ByteReader* reader) {
  if (!song || !reader) return fail(XM_LOAD_BAD_HEADER);
  Parse p = {song, reader, 0, 0, 0, 0, false};
  uint16_t pattern_count = 0;
  if (!parse_header(p, &pattern_count)) return 0;
  if (!parse_body(p, pattern_count)) return 0;
  // Each own sample's slot in a player's finetune table (0 is the silent
  // sample's).
  int32_t index = 0;
  for (int32_t i = 0; i < song->num_instruments; ++i) {
    Instrument& ins = song->instruments[i];
    for (int32_t k = 0; k < ins.num_samples && k < MAX_SAMPLES; ++k)
      if (ins.samples[k] && ins.samples[k] != &silent_sample) ins.samples[k]->own_index = ++index;
  }
  song->own_samples = index;
  set_load_error(XM_LOAD_OK);
  return 1;
}

void release_song(Song* song) {
  if (!song) return;
  if (song->instruments) {
    for (int32_t i = 0; i < song->num_instruments; ++i) {
      Instrument* ins = &song->instruments[i];
      for (int32_t s = 0; s < ins->num_samples && s < MAX_SAMPLES; ++s) {
        Sample* sample = ins->samples[s];
        if (!sample || sample == &silent_sample) continue;
        dealloc(sample->data);
        dealloc(sample);
      }
    }
    dealloc(song->instruments);
  }
  if (song->patterns) {
    for (int32_t i = 0; i < song->num_patterns_alloc; ++i) dealloc(song->patterns[i].cells);
    dealloc(song->patterns);
  }
  dealloc(song);
}

Song* load_song(ByteReader* reader, XmSampleLoader sample_loader) {
  Song* song = static_cast<Song*>(alloc_zeroed(1, sizeof(Song)));
  if (!song) {
    reader_close(reader);
    set_load_error(XM_LOAD_OUT_OF_MEMORY);
    return nullptr;
  }
  song->sample_loader = sample_loader;
  set_load_error(XM_LOAD_BAD_HEADER);  // replaced by the parser's own verdict
  const int parsed = parse_song(song, reader);
  reader_close(reader);
  if (parsed) return song;
  release_song(song);
  return nullptr;
}

}  // namespace xmplayer
