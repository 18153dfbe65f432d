// Generated reference renders: every module of the seeded set
// (support/generated_modules.h) rendered whole, or its first
// GENERATED_MAX_SECONDS, at 44100 and 22050 Hz, hashed (FNV-1a 64 over the
// little-endian PCM bytes) and compared with
// tests/golden/generated_hashes.txt; the same in the FastTracker 2 reading
// against generated_hashes_ft2.txt. The set reaches effects, volume-column
// commands, loop shapes and pitches that no real module of the collection
// does, so a change to the mixer or the replayer that moves any of them
// shows here. XM_UPDATE_GOLDEN=1 rewrites the file; review the diff.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "generated_modules.h"
#include "xm_test_support.h"

namespace {

constexpr int32_t kRates[] = {44100, 22050};

// Every generated song in `reading` against its golden file (one per
// reading: tests/golden/generated_hashes.txt for the standard reading,
// generated_hashes_ft2.txt for FastTracker 2's).
void check_generated(int32_t reading, const std::string& kGolden) {
  std::map<std::string, std::string> computed;
  std::vector<int16_t> pcm;
  for (uint32_t seed = 0; seed < GENERATED_MODULE_COUNT; ++seed) {
    const std::vector<uint8_t> bytes = xmw::write_xm(generated_module(seed));
    for (int32_t rate : kRates) {
      // Loaded for each render: a render keeps what the set-finetune effect
      // wrote into the samples.
      Loaded module(load_xm_bytes(bytes));
      ASSERT_NE(module.m, nullptr) << "seed " << seed << ": " << xm_load_error_text(xm_load_error());
      ASSERT_EQ(xm_set_reading(module.m, reading), 1);
      int64_t frames = xm_song_frames(module.m, rate);
      ASSERT_GT(frames, 0) << "seed " << seed;
      frames = std::min<int64_t>(frames, int64_t{GENERATED_MAX_SECONDS} * rate);
      pcm.resize(static_cast<size_t>(frames) * 2);
      ASSERT_EQ(xm_render_begin(module.m, rate), 1);
      ASSERT_EQ(xm_render(module.m, pcm.data(), static_cast<int32_t>(frames)), frames);
      xm_render_end(module.m);
      computed["seed" + std::to_string(seed) + "@" + std::to_string(rate)] =
          hash_hex(pcm_fnv1a(pcm.data(), pcm.size()));
    }
  }

  if (const char* update = std::getenv("XM_UPDATE_GOLDEN"); update && *update == '1') {
    std::ofstream out(kGolden);
    for (const auto& [name, hash] : computed) out << name << ' ' << hash << '\n';
    GTEST_SKIP() << "rewrote " << kGolden;
  }

  const std::map<std::string, std::string> golden = read_hash_file(kGolden);
  ASSERT_FALSE(golden.empty()) << "missing " << kGolden << " (run with XM_UPDATE_GOLDEN=1)";
  int differing = 0;
  for (const auto& [name, hash] : computed) {
    auto it = golden.find(name);
    ASSERT_NE(it, golden.end()) << name << " has no reference hash (run with XM_UPDATE_GOLDEN=1)";
    if (hash != it->second && ++differing <= 10) ADD_FAILURE() << name << ": renders differently";
  }
  EXPECT_EQ(differing, 0) << "generated renders that differ from the golden file";
}

}  // namespace

TEST(GeneratedRenders, WholeSongHashesMatchTheGoldenFile) {
  check_generated(XM_READING_STANDARD, std::string(XM_SOURCE_DIR) + "/tests/golden/generated_hashes.txt");
}

TEST(GeneratedRenders, WholeSongHashesInTheFt2ReadingMatchItsGoldenFile) {
  check_generated(XM_READING_FT2, std::string(XM_SOURCE_DIR) + "/tests/golden/generated_hashes_ft2.txt");
}
