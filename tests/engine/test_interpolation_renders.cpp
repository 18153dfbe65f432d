// Interpolation reference renders: the nearest, cubic and sinc modes, each
// against a golden file of its own (tests/golden/interpolation_MODE.txt):
// every generated song (support/generated_modules.h) at 22050 Hz, its
// first GENERATED_MAX_SECONDS, and the first ten seconds of the demo's
// track.xm and of a few real modules at 44100 Hz, hashed as the linear
// references are (FNV-1a 64 over the little-endian PCM bytes). Rendered
// through the portable loops, and again through every vector set the
// machine has (SSE2, AVX2: the real modules and every eighth generated
// song, to keep the suite fast); every set must give the golden hash: one hash per render on every
// IEEE-754 machine. XM_UPDATE_GOLDEN=1 rewrites the files (entries of
// modules absent here are kept); review the diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "generated_modules.h"
#include "mix/mix_loops.h"
#include "render_support.h"
#include "xm_test_support.h"

using namespace xmplayer;
using namespace render_test;

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kGeneratedRate = 22050;
constexpr size_t kRealModules = 6;  // the first ones by name

struct PathGuard {
  int saved = mix_current_path();
  ~PathGuard() { mix_set_path(saved); }
};

// name -> hash of the renders in `mode` (every `seed_step`th generated
// song), through the loops in use.
std::map<std::string, std::string> render_all(int32_t mode, uint32_t seed_step) {
  std::map<std::string, std::string> computed;
  for (uint32_t seed = 0; seed < GENERATED_MODULE_COUNT; seed += seed_step) {
    Loaded module(load_xm_module(generated_module(seed)));
    EXPECT_NE(module.m, nullptr) << "seed " << seed;
    if (module.m == nullptr) continue;
    EXPECT_EQ(xm_set_interpolation(module.m, mode), 1);
    const int64_t frames =
        std::min<int64_t>(xm_song_frames(module.m, kGeneratedRate), int64_t{GENERATED_MAX_SECONDS} * kGeneratedRate);
    computed["seed" + std::to_string(seed)] = pcm_hash(render_pcm(module.m, kGeneratedRate, frames));
  }
  std::vector<std::pair<std::string, std::string>> files = {{"track.xm", std::string(XM_BINARY_DIR) + "/track.xm"}};
  if (shared_modules_available()) {
    const std::vector<std::string> names = shared_module_files();
    for (size_t k = 0; k < names.size() && k < kRealModules; ++k)
      files.emplace_back(names[k], shared_module_path(names[k]));
  }
  install_memory_files();
  for (const auto& [name, path] : files) {
    Loaded module(xm_load(path.c_str(), nullptr));
    EXPECT_NE(module.m, nullptr) << path;
    if (module.m == nullptr) continue;
    EXPECT_EQ(xm_set_interpolation(module.m, mode), 1);
    computed[name] = pcm_hash(render_pcm(module.m, kRate, int64_t{kRate} * 10));
  }
  return computed;
}

void check_mode(int32_t mode, const char* name) {
  XM_REQUIRE_INTERPOLATIONS();
  if (!shared_modules_available())
    std::cout << "real modules not found in " << shared_modules_dir() << ": only track.xm and the generated set\n";
  const std::string golden_file = std::string(XM_SOURCE_DIR) + "/tests/golden/interpolation_" + name + ".txt";
  PathGuard guard;
  ASSERT_EQ(mix_set_path(MIX_PATH_SCALAR), 1);
  const std::map<std::string, std::string> computed = render_all(mode, 1);

  if (golden_update_asked()) return rewrite_golden(computed, golden_file, true);

  const std::map<std::string, std::string> golden = read_hash_file(golden_file);
  ASSERT_FALSE(golden.empty()) << "missing " << golden_file << " (run with XM_UPDATE_GOLDEN=1)";
  for (int path = MIX_PATH_SCALAR; path < MIX_PATH_COUNT; ++path) {
    if (!mix_path_supported(path)) {
      std::cout << "this build or machine lacks the " << mix_path_name(path) << " loops: not compared\n";
      continue;
    }
    ASSERT_EQ(mix_set_path(path), 1);
    const std::map<std::string, std::string> got = path == MIX_PATH_SCALAR ? computed : render_all(mode, 8);
    int differing = 0;
    for (const auto& [key, hash] : got) {
      auto it = golden.find(key);
      ASSERT_NE(it, golden.end()) << key << " has no reference hash (run with XM_UPDATE_GOLDEN=1)";
      if (hash != it->second && ++differing <= 10)
        ADD_FAILURE() << key << " renders differently through the " << mix_path_name(path) << " loops";
    }
    EXPECT_EQ(differing, 0) << "renders that differ from " << golden_file;
  }
}

TEST(InterpolationRenders, NearestHashesMatchTheGoldenFileOnEveryPath) {
  check_mode(XM_INTERPOLATION_NEAREST, "nearest");
}
TEST(InterpolationRenders, CubicHashesMatchTheGoldenFileOnEveryPath) { check_mode(XM_INTERPOLATION_CUBIC, "cubic"); }
TEST(InterpolationRenders, SincHashesMatchTheGoldenFileOnEveryPath) { check_mode(XM_INTERPOLATION_SINC, "sinc"); }

}  // namespace
