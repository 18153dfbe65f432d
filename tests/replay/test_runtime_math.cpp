// test_runtime_math.cpp — the C runtime's pow and sin reach the player only
// as truncated integers: linear frequencies, Amiga periods, the vibrato and
// tremolo sine and the auto-vibrato sine. C runtimes round those doubles
// differently in the last bit (mingw-w64's pow and glibc's differ at 33 of
// the linear exponents below, its sin at 2 auto-vibrato phases), so every
// platform must give the same integers over the whole input domain. The
// hashes were computed with glibc on x86-64; the Windows build runs this
// test under Wine.
//
// On a mismatch, XM_RUNTIME_MATH_DUMP=FILE writes the tables as text, one
// value per line, to compare between two platforms with diff.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "replay/player.h"
#include "mix/mix_voice.h"
#include "replay/channel.h"
#include "replay/modulators.h"
#include "replay/pitch.h"
#include "replay/voice_update.h"

using namespace xmplayer;

namespace {

// FNV-1a, 64 bits, over the values as little-endian 32-bit words.
struct Table {
  const char* name;
  std::vector<int32_t> values;
  uint64_t hash() const {
    uint64_t h = 14695981039346656037ull;
    for (int32_t v : values) {
      const uint32_t u = static_cast<uint32_t>(v);
      for (int byte = 0; byte < 4; ++byte) {
        h ^= (u >> (8 * byte)) & 0xFF;
        h *= 1099511628211ull;
      }
    }
    return h;
  }
};

void dump_if_asked(const Table& table) {
  const char* path = std::getenv("XM_RUNTIME_MATH_DUMP");
  if (!path || !*path) return;
  FILE* out = std::fopen(path, "ab");
  if (!out) return;
  for (size_t i = 0; i < table.values.size(); ++i) std::fprintf(out, "%s %zu %d\n", table.name, i, table.values[i]);
  std::fclose(out);
}

// Exponent sums (4608 - period) + period_delta for which the linear
// frequency 8363 * 2^(x / 768) is below 1 Hz (x < -10011) or at least 2^31
// (x > 13818) lie inside this range on both sides, so it holds every
// frequency the truncation can tell apart.
constexpr int32_t LINEAR_LOW = -20000;
constexpr int32_t LINEAR_HIGH = 20000;

Table linear_frequencies(void) {
  static XmModule module;
  static Song song;
  std::memset(&module, 0, sizeof(module));
  std::memset(&song, 0, sizeof(song));
  module.song = &song;
  module.geometry = geometry_for(44100);
  reset_voices(module.voices);
  Voice* xm_voices = module.voices;
  song.flags = FLAG_LINEAR;
  module.clock.global_volume = 64;
  Sample sample;
  std::memset(&sample, 0, sizeof(sample));
  Table table{"linear", {}};
  for (int32_t x = LINEAR_LOW; x <= LINEAR_HIGH; ++x) {
    Channel channel;
    std::memset(&channel, 0, sizeof(channel));
    channel.voice = &xm_voices[0];
    channel.period = 4608 - x;
    channel.period_delta = 0;
    if (channel.period == 0) {
      // A zero period sum keeps the old frequency: reach this exponent
      // through the delta instead.
      channel.period = 1;
      channel.period_delta = 1;
    }
    channel.update_flags = FREQ;
    xm_voices[0].frequency = INT32_MAX;  // marks a frequency that was not written
    update_voice(&channel, &sample, &module);
    table.values.push_back(xm_voices[0].frequency);
  }
  return table;
}

// Notes as the replayer forms them (real_note plus an arpeggio offset, and
// the neighbours the finetune interpolates with), every finetune.
Table amiga_periods(void) {
  Table table{"amiga", {}};
  for (int32_t note = 0; note <= 290; ++note)
    for (int32_t finetune = -128; finetune <= 127; ++finetune) table.values.push_back(amiga_period(note, finetune));
  return table;
}

Table vibrato_sine(void) {
  Table table{"sine", {}};
  for (int32_t position = -32; position <= 31; ++position) table.values.push_back(wave_amplitude(WAVE_SINE, position));
  return table;
}

Table auto_vibrato_sine(void) {
  Table table{"auto_vibrato", {}};
  for (int32_t q = 0; q <= 255; ++q) table.values.push_back(auto_vibrato_shape(0, q));
  return table;
}

TEST(RuntimeMath, TruncatedResultsAreThoseOfGlibcOverTheWholeDomain) {
  struct Case {
    Table table;
    uint64_t glibc_hash;
  };
  const Case cases[] = {
      {linear_frequencies(), 0x26289a4f88a17b58ull},
      {amiga_periods(), 0xe601c6b63082bf25ull},
      {vibrato_sine(), 0x0056e5884eb6f6a5ull},
      {auto_vibrato_sine(), 0x6a81d4904d39cca0ull},
  };
  for (const Case& c : cases) {
    dump_if_asked(c.table);
    char got[32];
    std::snprintf(got, sizeof(got), "0x%016llx", static_cast<unsigned long long>(c.table.hash()));
    EXPECT_EQ(c.table.hash(), c.glibc_hash)
        << c.table.name << " hashes to " << got << " (set XM_RUNTIME_MATH_DUMP=FILE to write the table)";
  }
}

// Spot values that pin the tables' meaning, so that the hashes above are
// not merely self-consistent.
TEST(RuntimeMath, SpotValues) {
  const Table linear = linear_frequencies();
  auto at = [&](int32_t x) { return linear.values[static_cast<size_t>(x - LINEAR_LOW)]; };
  EXPECT_EQ(at(0), 8363);               // C-4 of a sample without finetune
  EXPECT_EQ(at(768), 16726);            // an octave up
  EXPECT_EQ(at(-768), 4181);            // an octave down: 4181.5 truncated
  EXPECT_EQ(at(LINEAR_LOW), 0);         // far below 1 Hz
  EXPECT_EQ(at(LINEAR_HIGH), INT_MIN);  // beyond int32
  EXPECT_EQ(amiga_period(48, 0), 1712);
  EXPECT_EQ(wave_amplitude(WAVE_SINE, 16), 255);
  EXPECT_EQ(wave_amplitude(WAVE_SINE, 0), 0);
  EXPECT_EQ(auto_vibrato_shape(0, 64), 63);
}

}  // namespace
