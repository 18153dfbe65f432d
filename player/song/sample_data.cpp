// sample_data.cpp — the sample values of a loaded song: read after each
// instrument's sample headers, decoded to 16-bit values (8-bit data
// widened, delta coding undone, ModPlug's 4-bit ADPCM expanded, or handed to
// the application's sample loader), with the guard values the resampler
// reads past a loop's end, and cut where the file ends.
#include <string.h>

#include "base/alloc.h"
#include "song/parse_state.h"

namespace xmplayer {

namespace {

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
int allocate_sample_data(Sample* s) {
  s->data = static_cast<int16_t*>(alloc_zeroed(static_cast<size_t>(s->length) + 8, sizeof(int16_t)));
  return s->data ? 1 : fail(XM_LOAD_OUT_OF_MEMORY);
}

// Guard value after the loop, for interpolation across the wrap.
// loop_start + loop_length <= length < length + 8 (clamp_loop).
void write_guard(Sample* s) {
  const uint32_t e = s->loop_start + s->loop_length;
  if (s->loop_mode == LOOP_PINGPONG) s->data[e] = s->data[e - 1];
  if (s->loop_mode == LOOP_FORWARD) s->data[e] = s->data[s->loop_start];
}

// Data cut short: `delivered` of the sample's `length` values are in the
// file, `missing` bytes are not. SAFETY: the missing values stay zero within
// the per-load allowance of missing bytes; past it the sample is cut to what
// the file delivered. Returns false when nothing is left of it.
bool keep_cut_sample(Parse& p, Sample* s, uint32_t delivered, uint64_t missing) {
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
int load_adpcm_data(Parse& p, Sample* s) {
  ByteReader* r = p.reader;
  const int64_t file_bytes = adpcm_file_bytes(s->length);
  const int64_t have = bytes_available(r, reader_tell(r), file_bytes);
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
    const int32_t got = reader_read(chunk, ask, r);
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

}  // namespace

int load_sample_data(Parse& p, Sample* s, int32_t instrument, int32_t slot) {
  if (s->length == 0) return 1;
  ByteReader* r = p.reader;
  if (s->bits == 4 && !p.song->sample_loader) return load_adpcm_data(p, s);
  // ADPCM with a sample loader: the loader delivers the plain 8-bit values.
  const bool adpcm = s->bits == 4;
  if (adpcm) s->bits = 8;
  const uint32_t bytes_per_value = s->bits / 8u;
  uint32_t decoded = s->length;  // values that come from the file (or the loader)
  uint8_t* bytes8 = nullptr;     // 8-bit data before widening

  if (p.song->sample_loader) {
    // length <= 2^28 (the cap), so the byte count fits its signed 32-bit argument.
    const int32_t byte_count = static_cast<int32_t>(s->length * bytes_per_value);
    if (!allocate_sample_data(s)) return 0;
    if (s->bits == 16) {
      p.song->sample_loader(s->data, byte_count, 16, instrument, slot);
    } else {
      bytes8 = static_cast<uint8_t*>(alloc_zeroed(static_cast<size_t>(s->length) + 16, 1));
      if (!bytes8) return fail(XM_LOAD_OUT_OF_MEMORY);
      p.song->sample_loader(bytes8, byte_count, 8, instrument, slot);
    }
    // Skip the file's copy of the data.
    reader_seek(r, adpcm ? static_cast<int32_t>(adpcm_file_bytes(s->length)) : byte_count, 1);
  } else {
    const int64_t byte_count = static_cast<int64_t>(s->length) * bytes_per_value;
    const int64_t have = bytes_available(r, reader_tell(r), byte_count);
    decoded = static_cast<uint32_t>(have / bytes_per_value);
    if (decoded > s->length) decoded = s->length;
    if (have < byte_count && !keep_cut_sample(p, s, decoded, static_cast<uint64_t>(byte_count - have))) return 1;
    if (!allocate_sample_data(s)) return 0;
    const int32_t to_read = static_cast<int32_t>(static_cast<int64_t>(decoded) * bytes_per_value);
    void* target = s->data;
    if (s->bits == 8) {
      bytes8 = static_cast<uint8_t*>(alloc_zeroed(static_cast<size_t>(s->length) + 16, 1));
      if (!bytes8) return fail(XM_LOAD_OUT_OF_MEMORY);
      target = bytes8;
    }
    // A file that delivers less than the probe promised leaves zeros.
    const int32_t got = reader_read(target, to_read, r);
    if (got >= 0 && got < to_read) decoded = static_cast<uint32_t>(got) / bytes_per_value;
    if (got < 0) decoded = 0;
  }

  if (s->bits == 8) {
    widen_8bit(s->data, bytes8, decoded);
    dealloc(bytes8);
    s->bits = 16;
  } else {
    decode_le16_in_place(s->data, decoded);
    // Values the file did not deliver (including half of one) stay zero.
    for (uint32_t k = decoded; k < s->length; ++k) s->data[k] = 0;
  }
  if (!p.song->sample_loader) undo_delta(s->data, decoded);
  write_guard(s);
  return 1;
}

}  // namespace xmplayer
