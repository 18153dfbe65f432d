// test_bad_inputs.cpp — malformed files made from the real modules, by
// table: cut at every boundary of the file's parts and at random points,
// single header bytes flipped, and counts and sizes set to zero, their
// maximum or absurd values. Every input must end in one of two ways: a clean
// refusal (null, a reason that is not "no error", nothing left allocated),
// or a module that keeps the loader's promises and plays (offline, 300 ms
// after play start, in the reading its last byte picks, and exactly again
// after a seek back) within its arrays — which the sanitizer build checks
// byte for byte. No input may hang, and no load may allocate more than the
// file justifies by the loader's caps. Each input loaded from memory
// (xm_load_memory) gets the same verdict as through the file callbacks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "replay/player.h"
#include "tests/fuzz/fuzz_play_input.h"
#include "tests/fuzz/xm_file_layout.h"
#include "testing/alloc_hooks.h"
#include "xm_test_support.h"

using namespace xmplayer;

namespace {

using xm_layout::Layout;

// The most a load of `file_bytes` bytes may allocate in all, from the
// loader's caps: cells backed by the file (at least one byte per 5-byte
// cell), 2^24 cells that no byte backs, the instrument array (a 16-bit count),
// the pattern array, sample records (one per 17 bytes of sample header in
// the file), and sample data (8-bit data takes its 16-bit copy and a byte
// buffer: 3 bytes per file byte; ModPlug ADPCM data 4) with the allowance of
// 1 MiB of missing sample bytes.
uint64_t justified_bytes(size_t file_bytes) {
  const uint64_t n = file_bytes;
  return 5 * n + (uint64_t{1} << 24) * sizeof(Cell) + 32768 * sizeof(Instrument) + 65536 * sizeof(Pattern) +
         (n / 17 + 1) * (sizeof(Sample) + 64) + 4 * n + 3 * (uint64_t{1} << 20) + sizeof(XmModule) + 4096;
}

// Loads and plays one input; returns the load error (XM_LOAD_OK when it
// loaded and played). Fails the test where a promise is broken.
constexpr double MAX_SECONDS_PER_INPUT = 20.0;  // generous for sanitizer builds on a busy machine

// `check`, if given, looks at a module that loaded before it plays.
int32_t try_input(const std::vector<uint8_t>& bytes, const std::string& what,
                  const std::function<void(const XmModule*)>& check = nullptr) {
  const long live = alloc_live();
  const unsigned long long allocated = alloc_bytes();
  const auto start = std::chrono::steady_clock::now();
  XmModule* m = load_xm_bytes(bytes);
  const unsigned long long load_bytes = alloc_bytes() - allocated;
  EXPECT_LE(load_bytes, justified_bytes(bytes.size())) << what << ": the load allocated more than the file justifies";
  // The same bytes from memory, without the file callbacks: the same verdict.
  XmModule* from_memory = xm_load_memory(bytes.data(), bytes.size(), nullptr);
  const int32_t memory_result = from_memory ? XM_LOAD_OK : xm_load_error();
  xm_free(from_memory);
  int32_t result = XM_LOAD_OK;
  if (!m) {
    result = xm_load_error();
    EXPECT_NE(result, XM_LOAD_OK) << what << ": refused without a reason";
    EXPECT_STRNE(xm_load_error_text(result), "unknown error") << what;
  } else {
    if (check) check(m);
    EXPECT_STREQ(xm_fuzz_play_and_free(m, 8000, xm_fuzz_sound(bytes.data(), bytes.size())), "") << what;
  }
  EXPECT_EQ(memory_result, result) << what << ": loaded from memory";
  EXPECT_EQ(alloc_live(), live) << what << ": memory left behind";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, MAX_SECONDS_PER_INPUT) << what;
  return result;
}

struct RealModule {
  std::string name;
  std::vector<uint8_t> bytes;
  Layout layout;
};

std::vector<RealModule> real_modules() {
  std::vector<RealModule> out;
  for (const std::string& f : shared_module_files()) {
    RealModule r{f, read_file_bytes(shared_module_path(f)), {}};
    r.layout = xm_layout::walk(r.bytes);
    if (r.layout.ok) out.push_back(std::move(r));
  }
  return out;
}

// The instruments a file cut at `cut` lacks: every one from the first whose
// fields (29 bytes without samples, 241 with) or last sample header (its
// first 17 bytes) the cut falls before. Those load empty.
int missing_instruments(const Layout& l, size_t cut) {
  const int count = static_cast<int>(l.instruments.size());
  for (int k = 0; k < count; ++k) {
    const auto& i = l.instruments[static_cast<size_t>(k)];
    size_t need = i.offset + (i.num_samples > 0 ? xm_layout::INS_HEADER_READ : 29);
    if (!i.samples.empty()) need = std::max(need, i.samples.back().header + 17);
    if (cut < need) return count - k;
  }
  return 0;
}

void report(const char* test, long inputs) {
  std::printf("%s: %ld malformed inputs tried\n", test, inputs);
  ::testing::Test::RecordProperty("malformed_inputs", static_cast<int>(inputs));
}

TEST(BadInputs, CutAtEveryBoundaryAndAtRandomPoints) {
  XM_REQUIRE_SHARED_MODULES();
  std::mt19937 rng(8);
  long inputs = 0;
  for (const RealModule& r : real_modules()) {
    std::vector<size_t> cuts;
    for (size_t b : xm_layout::boundaries(r.layout))
      for (size_t c : {b - 1, b, b + 1})
        if (b > 0 && c < r.bytes.size()) cuts.push_back(c);
    for (int k = 0; k < 20; ++k) cuts.push_back(std::uniform_int_distribution<size_t>(0, r.bytes.size() - 1)(rng));
    for (size_t cut : cuts) {
      const std::vector<uint8_t> bytes(r.bytes.begin(), r.bytes.begin() + static_cast<long>(cut));
      const std::string what = r.name + " cut at " + std::to_string(cut);
      const int32_t got = try_input(bytes, what, [&](const XmModule* m) {
        EXPECT_EQ(m->song->missing_instruments, missing_instruments(r.layout, cut)) << what;
      });
      ++inputs;
      if (cut < 17) {
        EXPECT_EQ(got, XM_LOAD_NOT_XM) << what;
      } else if (cut < xm_layout::ORDER_TABLE_AT + 256) {
        EXPECT_EQ(got, XM_LOAD_TRUNCATED) << what << ": the module header is cut";
      } else {
        // After the module header a cut file loads: what it lacks is empty.
        EXPECT_EQ(got, XM_LOAD_OK) << what;
      }
    }
  }
  report("cuts", inputs);
}

// A byte of a header the loader reads, chosen at random: the file header,
// a pattern header, an instrument header or a sample header.
size_t random_header_byte(const Layout& l, std::mt19937& rng) {
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (;;) {
    switch (pick(4)) {
      case 0: return pick(xm_layout::ORDER_TABLE_AT + 256);
      case 1:
        if (!l.patterns.empty()) return l.patterns[pick(l.patterns.size())].offset + pick(9);
        break;
      case 2:
        if (!l.instruments.empty()) {
          // Without samples only the first 29 bytes are read.
          const auto& ins = l.instruments[pick(l.instruments.size())];
          return ins.offset + pick(ins.num_samples > 0 ? xm_layout::INS_HEADER_READ : 29);
        }
        break;
      default: {
        if (l.instruments.empty()) break;
        const auto& ins = l.instruments[pick(l.instruments.size())];
        if (!ins.samples.empty()) return ins.samples[pick(ins.samples.size())].header + pick(17);
      }
    }
  }
}

TEST(BadInputs, SingleHeaderBytesFlipped) {
  XM_REQUIRE_SHARED_MODULES();
  std::mt19937 rng(88);
  long inputs = 0, refused = 0;
  for (const RealModule& r : real_modules()) {
    for (int k = 0; k < 60; ++k) {
      std::vector<uint8_t> bytes = r.bytes;
      const size_t at = random_header_byte(r.layout, rng);
      if (at >= bytes.size()) continue;
      const uint8_t mask = static_cast<uint8_t>(std::uniform_int_distribution<int>(1, 255)(rng));
      bytes[at] ^= mask;
      if (try_input(bytes, r.name + " byte " + std::to_string(at) + " ^ " + std::to_string(mask)) != XM_LOAD_OK)
        ++refused;
      ++inputs;
    }
  }
  std::printf("flips: %ld refused\n", refused);
  report("flips", inputs);
}

// ---- counts and sizes -------------------------------------------------------------

constexpr int32_t ANY = -1;  // a refusal or a module that plays: both are fine

struct Patch {
  const char* what;
  int32_t expect;  // the load error, XM_LOAD_OK, or ANY
  // Patches the bytes; false when the module has no place for it.
  bool (*apply)(std::vector<uint8_t>& b, const Layout& l);
  // Checks the loaded module (only when it loaded); null for none.
  void (*check)(const XmModule* m, const std::string& what);
};

using xm_layout::set_u16;
using xm_layout::set_u32;

const xm_layout::InstrumentAt* first_with_samples(const Layout& l) {
  for (const auto& i : l.instruments)
    if (i.num_samples > 0) return &i;
  return nullptr;
}

const Instrument* first_loaded_with_samples(const XmModule* m) {
  for (int32_t i = 0; i < m->song->num_instruments; ++i)
    if (m->song->instruments[i].num_samples > 0) return &m->song->instruments[i];
  return nullptr;
}

#define HEADER_U16(field, value)               \
  [](std::vector<uint8_t>& b, const Layout&) { \
    set_u16(b, xm_layout::field, value);       \
    return true;                               \
  }
#define HEADER_U32(field, value)               \
  [](std::vector<uint8_t>& b, const Layout&) { \
    set_u32(b, xm_layout::field, value);       \
    return true;                               \
  }
#define PATTERN0_ROWS(value)                     \
  [](std::vector<uint8_t>& b, const Layout& l) { \
    if (l.patterns.empty()) return false;        \
    set_u16(b, l.patterns[0].offset + 5, value); \
    return true;                                 \
  }
#define FIRST_SAMPLE_U32(field, value)                          \
  [](std::vector<uint8_t>& b, const Layout& l) {                \
    const auto* i = first_with_samples(l);                      \
    if (!i) return false;                                       \
    set_u32(b, i->samples[0].header + xm_layout::field, value); \
    return true;                                                \
  }

const Patch patches[] = {
    {"channels 0", XM_LOAD_BAD_CHANNELS, HEADER_U16(CHANNELS_AT, 0), nullptr},
    {"channels 65", XM_LOAD_BAD_CHANNELS, HEADER_U16(CHANNELS_AT, 65), nullptr},
    {"channels 64", ANY, HEADER_U16(CHANNELS_AT, 64), nullptr},
    {"channels 33", ANY, HEADER_U16(CHANNELS_AT, 33), nullptr},
    {"channels 65535", XM_LOAD_BAD_CHANNELS, HEADER_U16(CHANNELS_AT, 65535), nullptr},
    {"channels 32", ANY, HEADER_U16(CHANNELS_AT, 32), nullptr},
    {"channels 1", ANY, HEADER_U16(CHANNELS_AT, 1), nullptr},
    {"song length 0", XM_LOAD_BAD_HEADER, HEADER_U16(SONG_LENGTH_AT, 0), nullptr},
    {"song length 300", XM_LOAD_OK, HEADER_U16(SONG_LENGTH_AT, 300),
     [](const XmModule* m, const std::string& w) { EXPECT_EQ(m->song->song_length, 256) << w; }},
    {"song length 65535", XM_LOAD_BAD_HEADER, HEADER_U16(SONG_LENGTH_AT, 65535), nullptr},
    {"restart 65535", XM_LOAD_OK, HEADER_U16(RESTART_AT, 65535),
     [](const XmModule* m, const std::string& w) { EXPECT_EQ(m->song->restart_position, 0) << w; }},
    {"order table all 255", XM_LOAD_OK,
     [](std::vector<uint8_t>& b, const Layout&) {
       for (size_t o = 0; o < 256; ++o) b[xm_layout::ORDER_TABLE_AT + o] = 255;
       return true;
     },
     [](const XmModule* m, const std::string& w) { EXPECT_EQ(m->song->num_patterns_alloc >= 256, true) << w; }},
    {"patterns 0", ANY, HEADER_U16(PATTERN_COUNT_AT, 0), nullptr},
    {"patterns 65535", ANY, HEADER_U16(PATTERN_COUNT_AT, 65535), nullptr},
    {"instruments 0", XM_LOAD_OK, HEADER_U16(INSTRUMENT_COUNT_AT, 0), nullptr},
    {"instruments 32767", ANY, HEADER_U16(INSTRUMENT_COUNT_AT, 32767), nullptr},
    {"instruments 65535", XM_LOAD_BAD_HEADER, HEADER_U16(INSTRUMENT_COUNT_AT, 65535), nullptr},
    {"speed 0", XM_LOAD_OK, HEADER_U16(SPEED_AT, 0), nullptr},
    {"speed 65535", XM_LOAD_OK, HEADER_U16(SPEED_AT, 65535), nullptr},
    {"bpm 0", XM_LOAD_OK, HEADER_U16(BPM_AT, 0),
     [](const XmModule* m, const std::string& w) { EXPECT_EQ(m->song->default_bpm, 1) << w; }},
    {"bpm 65535", XM_LOAD_OK, HEADER_U16(BPM_AT, 65535),
     [](const XmModule* m, const std::string& w) { EXPECT_EQ(m->song->default_bpm, 1) << w; }},
    {"header size 0", ANY, HEADER_U32(HEADER_SIZE_AT, 0), nullptr},
    {"header size 4 GiB", XM_LOAD_TRUNCATED, HEADER_U32(HEADER_SIZE_AT, 0xFFFFFFFFu), nullptr},
    {"pattern rows 0", ANY, PATTERN0_ROWS(0), nullptr},
    {"pattern rows 65535", ANY, PATTERN0_ROWS(65535), nullptr},
    {"33 samples", XM_LOAD_TOO_MANY_SAMPLES,
     [](std::vector<uint8_t>& b, const Layout& l) {
       if (l.instruments.empty()) return false;
       set_u16(b, l.instruments[0].offset + xm_layout::INS_NUM_SAMPLES_AT, 33);
       return true;
     },
     nullptr},
    {"32 samples", ANY,
     [](std::vector<uint8_t>& b, const Layout& l) {
       if (l.instruments.empty()) return false;
       set_u16(b, l.instruments[0].offset + xm_layout::INS_NUM_SAMPLES_AT, 32);
       return true;
     },
     nullptr},
    {"17 samples", ANY,
     [](std::vector<uint8_t>& b, const Layout& l) {
       if (l.instruments.empty()) return false;
       set_u16(b, l.instruments[0].offset + xm_layout::INS_NUM_SAMPLES_AT, 17);
       return true;
     },
     nullptr},
    {"16 samples", ANY,
     [](std::vector<uint8_t>& b, const Layout& l) {
       if (l.instruments.empty()) return false;
       set_u16(b, l.instruments[0].offset + xm_layout::INS_NUM_SAMPLES_AT, 16);
       return true;
     },
     nullptr},
    {"instrument header size 0", ANY,
     [](std::vector<uint8_t>& b, const Layout& l) {
       if (l.instruments.empty()) return false;
       set_u32(b, l.instruments[0].offset, 0);
       return true;
     },
     nullptr},
    {"instrument header size 4 GiB", ANY,
     [](std::vector<uint8_t>& b, const Layout& l) {
       if (l.instruments.empty()) return false;
       set_u32(b, l.instruments[0].offset, 0xFFFFFFFFu);
       return true;
     },
     nullptr},
    // Sizes that cannot be right are read as the standard size: the module
    // loads as it would with the true size.
    {"instrument header sizes 0x80000000 and 0xFFFFFF8F", XM_LOAD_OK,
     [](std::vector<uint8_t>& b, const Layout& l) {
       bool any = false;
       for (const auto& i : l.instruments) {
         const uint32_t standard = i.num_samples > 0 ? 263 : 29;
         if (i.header_size != standard) return false;
         set_u32(b, i.offset, any ? 0xFFFFFF8Fu : 0x80000000u);
         any = true;
       }
       return any;
     },
     nullptr},
    {"sample marked ADPCM", ANY,
     [](std::vector<uint8_t>& b, const Layout& l) {
       const auto* i = first_with_samples(l);
       if (!i) return false;
       b[i->samples[0].header + 17] = 0xAD;
       return true;
     },
     nullptr},
    {"version 1.02", ANY, HEADER_U16(VERSION_AT, 0x0102), nullptr},
    {"version 1.03", ANY, HEADER_U16(VERSION_AT, 0x0103), nullptr},
    {"200 envelope points", XM_LOAD_OK,
     [](std::vector<uint8_t>& b, const Layout& l) {
       const auto* i = first_with_samples(l);
       if (!i) return false;
       b[i->offset + xm_layout::INS_VOLUME_POINTS_AT] = 200;
       b[i->offset + xm_layout::INS_PANNING_POINTS_AT] = 200;
       b[i->offset + 233] = 7;  // volume envelope on, sustain, loop
       b[i->offset + 234] = 7;
       b[i->offset + 227] = 150;  // sustain and loop points past the points
       b[i->offset + 229] = 199;
       return true;
     },
     [](const XmModule* m, const std::string& w) {
       const Instrument* i = first_loaded_with_samples(m);
       ASSERT_NE(i, nullptr) << w;
       EXPECT_EQ(i->volume_env_points, 12) << w;
       EXPECT_EQ(i->panning_env_points, 12) << w;
     }},
    {"sample length 4 GiB", ANY, FIRST_SAMPLE_U32(SMP_LENGTH_AT, 0xFFFFFFFFu), nullptr},
    {"sample length 2 GiB", ANY, FIRST_SAMPLE_U32(SMP_LENGTH_AT, 0x80000000u), nullptr},
    {"sample length 0", ANY, FIRST_SAMPLE_U32(SMP_LENGTH_AT, 0), nullptr},
    {"loop past the end", XM_LOAD_OK,
     [](std::vector<uint8_t>& b, const Layout& l) {
       const auto* i = first_with_samples(l);
       if (!i) return false;
       const size_t h = i->samples[0].header;
       b[h + xm_layout::SMP_TYPE_AT] = static_cast<uint8_t>((b[h + xm_layout::SMP_TYPE_AT] & ~3) | 1);
       set_u32(b, h + xm_layout::SMP_LOOP_START_AT, xm_layout::get_u32(b, h) / 2);
       set_u32(b, h + xm_layout::SMP_LOOP_LENGTH_AT, 0x7FFFFFFFu);
       return true;
     },
     [](const XmModule* m, const std::string& w) {
       const Instrument* i = first_loaded_with_samples(m);
       ASSERT_NE(i, nullptr) << w;
       const Sample* s = i->samples[0];
       EXPECT_LE(uint64_t{s->loop_start} + s->loop_length, s->length) << w;
     }},
    {"loop start 4 GiB", XM_LOAD_OK, FIRST_SAMPLE_U32(SMP_LOOP_START_AT, 0xFFFFFFFFu), nullptr},
};

TEST(BadInputs, CountsAndSizesSetToZeroMaximalOrAbsurd) {
  XM_REQUIRE_SHARED_MODULES();
  long inputs = 0;
  for (const RealModule& r : real_modules()) {
    for (const Patch& p : patches) {
      std::vector<uint8_t> bytes = r.bytes;
      if (!p.apply(bytes, r.layout)) continue;
      const std::string what = r.name + ": " + p.what;
      ++inputs;
      if (p.check) {
        // Load once more to look at the records before playing.
        XmModule* m = load_xm_bytes(bytes);
        if (m) p.check(m, what);
        xm_free(m);
      }
      const int32_t got = try_input(bytes, what);
      if (p.expect != ANY) {
        EXPECT_EQ(got, p.expect) << what << " gave: " << xm_load_error_text(got);
      }
    }
  }
  report("counts", inputs);
}

}  // namespace
