// render_support.h — what the render tests share: which of the listener's
// sound options this build has (the size build leaves them out) and the
// skip that says so, a loaded module's offline render from its start into
// 16-bit or float frames, its hash, and the rewrite of a golden hash file
// when XM_UPDATE_GOLDEN=1 asks for it. Header-only, for test programs.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "xm_player.h"
#include "xm_test_support.h"

namespace render_test {

#if XM_INTERPOLATIONS
constexpr bool HAVE_INTERPOLATIONS = true;
#else
constexpr bool HAVE_INTERPOLATIONS = false;  // the size build: linear only
#endif
#if XM_STEREO_GAIN
constexpr bool HAVE_STEREO_GAIN = true;
#else
constexpr bool HAVE_STEREO_GAIN = false;     // the size build: 100 % and 0 dB only
#endif

// `frames` frames of `module` rendered offline at `rate` from the song's
// start, in one call; the render is ended again. A call that fails is a
// test failure.
inline std::vector<int16_t> render_pcm(XmModule* module, int32_t rate, int64_t frames) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  EXPECT_EQ(xm_render_begin(module, rate), 1);
  EXPECT_EQ(xm_render(module, pcm.data(), static_cast<int32_t>(frames)), frames);
  xm_render_end(module);
  return pcm;
}

// The same as floats (xm_render_float); `before_end`, when given, sees the
// module after the last frame, before the render ends.
inline std::vector<float> render_floats(XmModule* module, int32_t rate, int64_t frames,
                                        const std::function<void(XmModule*)>& before_end = nullptr) {
  std::vector<float> out(static_cast<size_t>(frames) * 2);
  EXPECT_EQ(xm_render_begin(module, rate), 1);
  EXPECT_EQ(xm_render_float(module, out.data(), static_cast<int32_t>(frames)), frames);
  if (before_end) before_end(module);
  xm_render_end(module);
  return out;
}

// The golden hash of a render (pcm_fnv1a, as 16 hex digits).
inline std::string pcm_hash(const std::vector<int16_t>& pcm) { return hash_hex(pcm_fnv1a(pcm.data(), pcm.size())); }

// True when XM_UPDATE_GOLDEN=1 asks the golden files to be written anew.
inline bool golden_update_asked() {
  const char* update = std::getenv("XM_UPDATE_GOLDEN");
  return update && *update == '1';
}

// Writes `computed` to the golden file `path` (with `keep_absent`, over the
// entries already there, so that those of modules absent here stay) and
// marks the test skipped: `if (golden_update_asked()) return
// rewrite_golden(...);`.
inline void rewrite_golden(const std::map<std::string, std::string>& computed, const std::string& path,
                           bool keep_absent) {
  std::map<std::string, std::string> all;
  if (keep_absent) all = read_hash_file(path);
  for (const auto& [key, hash] : computed) all[key] = hash;
  std::ofstream out(path);
  for (const auto& [key, hash] : all) out << key << ' ' << hash << '\n';
  GTEST_SKIP() << "rewrote " << path;
}

}  // namespace render_test

// Use at the start of a test that needs the interpolations beside the
// linear one, or stereo separation and gain.
#define XM_REQUIRE_INTERPOLATIONS()                                                           \
  do {                                                                                        \
    if (!render_test::HAVE_INTERPOLATIONS)                                                    \
      GTEST_SKIP() << "this build has only the linear interpolation (XM_INTERPOLATIONS off)"; \
  } while (0)
#define XM_REQUIRE_STEREO_GAIN()                                                          \
  do {                                                                                    \
    if (!render_test::HAVE_STEREO_GAIN)                                                   \
      GTEST_SKIP() << "this build has no stereo separation or gain (XM_STEREO_GAIN off)"; \
  } while (0)
