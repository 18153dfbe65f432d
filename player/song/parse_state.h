// parse_state.h — what the parts of the XM parser share: the state of one
// load in progress, the caps on what file values may make it allocate, and
// the byte helpers (little-endian numbers, exact reads, probes of how much
// of the file is there). Only the parser's own files include it.
#pragma once
#include <stdint.h>

#include "song/byte_reader.h"
#include "song/parser.h"
#include "song/records.h"

namespace xmplayer {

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

constexpr int64_t FILE_POSITION_MAX = 0x7FFFFFFF;  // the callbacks' positions are signed 32-bit

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// One load in progress.
struct Parse {
  Song* song;
  ByteReader* reader;
  uint64_t unbacked_cells;        // cells allocated without file bytes behind them
  uint64_t missing_sample_bytes;  // sample bytes the file did not deliver, kept as zeros
  uint64_t supplied_values;       // sample values a sample loader is asked for
  uint16_t version;               // the file's format version (offset 58)
  bool file_ended;                // the file ended inside a part: nothing of it follows
};

inline int fail(int code) {
  set_load_error(code);
  return 0;
}

// A read that must deliver all its bytes.
inline bool read_exact(ByteReader* reader, void* buffer, int32_t count) {
  return reader_read(buffer, count, reader) == count;
}

inline bool read_byte(ByteReader* reader, uint8_t* out) { return read_exact(reader, out, 1); }

// Whether the file has a byte at absolute position `pos`. Moves the position.
inline bool file_has_byte_at(ByteReader* reader, int64_t pos) {
  if (pos < 0 || pos > FILE_POSITION_MAX) return false;
  reader_seek(reader, static_cast<int32_t>(pos), 0);
  uint8_t byte;
  return reader_read(&byte, 1, reader) == 1;
}

// How many of the `want` bytes from absolute position `from` the file holds
// (one probe when all are there, a binary search of probes otherwise). The
// position is back at `from` afterwards.
inline int64_t bytes_available(ByteReader* reader, int64_t from, int64_t want) {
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
  reader_seek(reader, static_cast<int32_t>(from), 0);
  return have;
}

// Seek to an absolute offset computed from file values; false when no file
// position can express it (the file cannot be that long).
inline bool seek_absolute(ByteReader* reader, int64_t offset) {
  if (offset < 0 || offset > FILE_POSITION_MAX) return false;
  reader_seek(reader, static_cast<int32_t>(offset), 0);
  return true;
}

// SAFETY: a loop must lie within the sample (the resampler and the guard
// value rely on it); a sample without a loop spans the whole sample.
inline void clamp_loop(Sample* s) {
  if (s->loop_mode != LOOP_NONE && s->loop_start >= s->length) s->loop_mode = LOOP_NONE;
  if (s->loop_mode == LOOP_NONE) {
    s->loop_start = 0;
    s->loop_length = s->length;
  } else if (static_cast<uint64_t>(s->loop_start) + s->loop_length > s->length) {
    s->loop_length = s->length - s->loop_start;
  }
}

// Bytes that ModPlug ADPCM data of `length` values takes in the file.
inline int64_t adpcm_file_bytes(uint32_t length) { return 16 + (int64_t{length} + 1) / 2; }

// The data of one sample, after its header: decoded to 16 bits (delta
// coding undone, or ModPlug's ADPCM, or through the application's sample
// loader), guarded, and cut where the file ends (sample_data.cpp).
int load_sample_data(Parse& p, Sample* s, int32_t instrument, int32_t slot);

}  // namespace xmplayer
