// Reference renders: the first ten seconds of the demo's own track.xm and of
// every real module, rendered offline at 44100 Hz, hashed (FNV-1a 64 over the
// little-endian PCM bytes) and compared with tests/golden/render_hashes.txt;
// in the FastTracker 2 reading with tests/golden/render_hashes_ft2.txt.
// The arithmetic is exact, so one hash per module holds on every IEEE-754
// machine: a second hash is a bug to find. XM_UPDATE_GOLDEN=1 rewrites the
// file; review the diff. Also checks what the demo's track promises: one to
// two minutes a pass, a restart into the song, eight or more channels, and no
// clipping in its first pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "render_support.h"
#include "replay/player.h"
#include "xm_test_support.h"
#include "xm_player.h"

using namespace xmplayer;
using namespace render_test;

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kFrames = kRate * 10;

const std::string kTrack = std::string(XM_BINARY_DIR) + "/track.xm";

XmModule* load_file(const std::string& path) {
  install_memory_files();
  return xm_load(path.c_str(), nullptr);
}

// The first ten seconds of track.xm and every real module in `reading`
// against the golden file `kGolden`.
void check_references(int32_t reading, const std::string& kGolden) {
  std::vector<std::pair<std::string, std::string>> renders;  // (name, path)
  renders.emplace_back("track.xm", kTrack);
  if (shared_modules_available()) {
    for (const std::string& f : shared_module_files()) renders.emplace_back(f, shared_module_path(f));
  } else {
    std::cout << "real modules not found in " << shared_modules_dir() << ": only track.xm is checked\n";
  }

  std::map<std::string, std::string> computed;
  for (const auto& [name, path] : renders) {
    XmModule* module = load_file(path);
    ASSERT_NE(module, nullptr) << path << ": " << xm_load_error_text(xm_load_error());
    ASSERT_EQ(xm_set_reading(module, reading), 1);
    computed[name] = pcm_hash(render_pcm(module, kRate, kFrames));
    xm_free(module);
  }

  if (golden_update_asked()) return rewrite_golden(computed, kGolden, true);

  const std::map<std::string, std::string> golden = read_hash_file(kGolden);
  ASSERT_FALSE(golden.empty()) << "missing " << kGolden << " (run with XM_UPDATE_GOLDEN=1)";
  for (const auto& [name, hash] : computed) {
    auto it = golden.find(name);
    ASSERT_NE(it, golden.end()) << name << " has no reference hash (run with XM_UPDATE_GOLDEN=1)";
    EXPECT_EQ(hash, it->second) << name << ": the first 10 s render differently";
  }
}

}  // namespace

TEST(ReferenceRenders, HashesOfTenSecondsMatchTheGoldenFile) {
  check_references(XM_READING_STANDARD, std::string(XM_SOURCE_DIR) + "/tests/golden/render_hashes.txt");
}

TEST(ReferenceRenders, HashesOfTenSecondsInTheFt2ReadingMatchItsGoldenFile) {
  check_references(XM_READING_FT2, std::string(XM_SOURCE_DIR) + "/tests/golden/render_hashes_ft2.txt");
}

TEST(ReferenceRenders, TheDemoTrackIsASongOfOneToTwoMinutesWithoutClipping) {
  XmModule* module = load_file(kTrack);
  ASSERT_NE(module, nullptr) << kTrack << ": " << xm_load_error_text(xm_load_error());
  EXPECT_GE(module->song->num_channels, 8);
  EXPECT_GT(module->song->restart_position, 0) << "the demo loops into the song, not to its intro";
  EXPECT_LT(module->song->restart_position, module->song->song_length);

  const int64_t frames = xm_song_frames(module, kRate);
  EXPECT_GE(frames, int64_t{60} * kRate);
  EXPECT_LE(frames, int64_t{120} * kRate);

  const std::vector<int16_t> pcm = render_pcm(module, kRate, frames);
  int peak = 0;
  for (int16_t v : pcm) peak = std::max(peak, v < 0 ? -static_cast<int>(v) : static_cast<int>(v));
  EXPECT_LT(peak, 32767) << "the track clips";
  EXPECT_GT(peak, 8000) << "the track is nearly silent";
  xm_free(module);
}
