// test_loader_real.cpp — every real module of the shared folder loads, with
// its header, pattern and sample values as the file states them (read here
// by an independent walk over the file's bytes), and with the guarantees the
// replayer relies on. Skipped where the folder is absent.
#include <gtest/gtest.h>

#include "replay/player.h"
#include "xm_test_support.h"

using namespace xmplayer;

namespace {

// Little-endian: bytes 0x34 0x12 give 0x1234. at() throws past the end, so a walk led astray by a
// bad size fails the test instead of reading outside the buffer.
uint16_t rd16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
  // The upper half is widened before the shift; as a promoted int, 0x8000 << 16 would not fit.
  return rd16(b, at) | (static_cast<uint32_t>(rd16(b, at + 2)) << 16);
}

struct FileSample {
  uint32_t length_bytes, loop_start_bytes, loop_length_bytes;
  uint8_t type, volume;
};
// With no samples, fadeout and vol_points stay 0, and the test then expects the loader to give 0
// as well.
struct FileInstrument {
  uint16_t num_samples;
  uint16_t fadeout;
  uint8_t vol_points;
  std::vector<FileSample> samples;
};
struct FileModule {
  uint16_t song_length, restart, channels, patterns, instruments, flags, speed, bpm;
  std::vector<uint16_t> rows;
  std::vector<FileInstrument> ins;
  size_t end = 0;  // where the walk ended
};

// Walks the file as the format lays it out, using the packed sizes to skip
// pattern data (which the loader does not use).
FileModule walk(const std::vector<uint8_t>& b) {
  FileModule f{};
  f.song_length = rd16(b, 64);
  f.restart = rd16(b, 66);
  f.channels = rd16(b, 68);
  f.patterns = rd16(b, 70);
  f.instruments = rd16(b, 72);
  f.flags = rd16(b, 74);
  f.speed = rd16(b, 76);
  f.bpm = rd16(b, 78);
  // The header size counts from its own offset: 276 puts the first pattern at 336.
  size_t pos = 60 + rd32(b, 60);
  for (int p = 0; p < f.patterns; ++p) {
    f.rows.push_back(rd16(b, pos + 5));
    // Both reads use the old pos. A 9-byte header with 100 packed bytes advances it by 109.
    pos += rd32(b, pos) + rd16(b, pos + 7);
  }
  for (int i = 0; i < f.instruments; ++i) {
    FileInstrument in{};
    size_t start = pos;
    in.num_samples = rd16(b, pos + 27);
    if (in.num_samples == 0) {
      // Just the declared size is used here, since the fields at 225 and 239 may lie beyond a
      // short instrument header. The entry is still pushed so that f.ins keeps the file's
      // numbering.
      pos = start + rd32(b, start);
      f.ins.push_back(in);
      continue;
    }
    in.vol_points = b.at(pos + 225);
    in.fadeout = rd16(b, pos + 239);
    pos = start + rd32(b, start);
    uint64_t data = 0;
    for (int s = 0; s < in.num_samples; ++s) {
      // The file has volume (12) before type (14); the initializer follows the struct's order
      // instead.
      FileSample fs{rd32(b, pos), rd32(b, pos + 4), rd32(b, pos + 8), b.at(pos + 14), b.at(pos + 12)};
      in.samples.push_back(fs);
      data += fs.length_bytes;
      pos += 40;
    }
    // All sample headers of an instrument come before its data, so the lengths are summed first
    // and skipped at once.
    pos += data;
    f.ins.push_back(in);
  }
  // Skipping the last data reads nothing, so at() can't notice an end past the file; the caller
  // compares it with the file size.
  f.end = pos;
  return f;
}

TEST(RealModules, FolderHoldsModules) {
  XM_REQUIRE_SHARED_MODULES();
  // The other tests loop over whatever names they are given and would pass on a nearly empty
  // folder.
  EXPECT_GE(shared_module_files().size(), 30u);
}

TEST(RealModules, EveryModuleLoadsAsTheFileStatesIt) {
  XM_REQUIRE_SHARED_MODULES();
  install_memory_files();
  for (const std::string& name : shared_module_files()) {
    SCOPED_TRACE(name);
    const std::string path = shared_module_path(name);
    std::vector<uint8_t> bytes = read_file_bytes(path);
    FileModule f = walk(bytes);
    EXPECT_LE(f.end, bytes.size()) << "the file holds all it declares (trailing bytes are allowed)";
    XmModule* m = xm_load(path.c_str(), nullptr);
    ASSERT_NE(m, nullptr) << xm_load_error_text(xm_load_error());

    EXPECT_EQ(m->song->song_length, f.song_length);
    EXPECT_EQ(m->song->restart_position, f.restart);
    EXPECT_EQ(m->song->num_channels, f.channels);
    EXPECT_EQ(m->song->num_instruments, f.instruments);
    EXPECT_EQ(m->song->flags, f.flags);
    EXPECT_EQ(m->song->default_speed, f.speed);
    EXPECT_EQ(m->song->default_bpm, f.bpm);
    // All 256 entries are compared, including those past song_length.
    for (int k = 0; k < 256; ++k) ASSERT_EQ(m->song->order_table[k], bytes[80 + k]);
    EXPECT_GE(m->song->num_patterns_alloc, f.patterns);
    for (int p = 0; p < f.patterns; ++p) EXPECT_EQ(m->song->patterns[p].num_rows, f.rows[p]) << "pattern " << p;
    // What the replayer relies on.
    for (int o = 0; o < m->song->song_length; ++o) EXPECT_LT(m->song->order_table[o], m->song->num_patterns_alloc);
    // Runs to the allocated count, which may exceed the file's, so added patterns need rows and
    // cells too.
    for (int p = 0; p < m->song->num_patterns_alloc; ++p) {
      EXPECT_GE(m->song->patterns[p].num_rows, 1);
      EXPECT_NE(m->song->patterns[p].cells, nullptr);
    }
    for (int i = 0; i < m->song->num_instruments; ++i) {
      const Instrument& in = m->song->instruments[i];
      const FileInstrument& fi = f.ins[i];
      ASSERT_EQ(in.num_samples, fi.num_samples) << "instrument " << i;
      // The loader stores fadeout doubled in 16 bits: 0x0400 becomes 0x0800, and 0x8000 wraps to
      // 0.
      EXPECT_EQ(in.fadeout, static_cast<uint16_t>(fi.fadeout * 2));
      EXPECT_EQ(in.volume_env_points, fi.vol_points);
      EXPECT_LE(in.volume_env_points, 12);
      EXPECT_LE(in.panning_env_points, 12);
      // Unused slots are compared by address: they share one silent sample and are not null.
      for (int s = in.num_samples; s < 16; ++s) EXPECT_EQ(in.samples[s], &silent_sample);
      for (int s = 0; s < in.num_samples; ++s) {
        const Sample& x = *in.samples[s];
        const FileSample& fs = fi.samples[s];
        // Type bit 0x10 marks 16-bit data, where 20 bytes are 10 values.
        const uint32_t shift = (fs.type & 0x10) ? 1 : 0;
        EXPECT_EQ(x.length, fs.length_bytes >> shift) << "instrument " << i << " sample " << s;
        EXPECT_EQ(x.volume, fs.volume);
        // Summed in 64 bits, as a 32-bit sum could wrap to a small number and pass.
        EXPECT_LE(uint64_t{x.loop_start} + x.loop_length, x.length);
        // A dropped loop need not match the file, but a kept one must match exactly, so a
        // shortened loop fails here.
        if (x.loop_mode != LOOP_NONE) {
          EXPECT_EQ(x.loop_start, fs.loop_start_bytes >> shift);
          EXPECT_EQ(x.loop_length, fs.loop_length_bytes >> shift);
          EXPECT_GT(x.loop_length, 0u);
        }
        EXPECT_EQ(x.length == 0, x.data == nullptr);
        if (x.data) {
          // 8-bit samples are held as 16-bit values too, whatever the file's type says.
          EXPECT_EQ(x.bits, 16);
        }
      }
    }
    xm_free(m);
  }
}

TEST(RealModules, MemoryAndFileLoadsAgree) {
  XM_REQUIRE_SHARED_MODULES();
  install_memory_files();
  for (const std::string& name : shared_module_files()) {
    SCOPED_TRACE(name);
    XmModule* a = xm_load(shared_module_path(name).c_str(), nullptr);
    XmModule* b = load_xm_bytes(read_file_bytes(shared_module_path(name)));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < a->song->num_instruments; ++i)
      for (int s = 0; s < a->song->instruments[i].num_samples; ++s) {
        const Sample& x = *a->song->instruments[i].samples[s];
        const Sample& y = *b->song->instruments[i].samples[s];
        ASSERT_EQ(x.length, y.length);
        // Goes 8 values past the end to cover the guard values stored there. The null test matters
        // because an empty sample has no data, yet its bound would still be 8.
        for (uint32_t k = 0; x.data && k < x.length + 8; ++k) ASSERT_EQ(x.data[k], y.data[k]);
      }
    xm_free(a);
    xm_free(b);
  }
}

}  // namespace
