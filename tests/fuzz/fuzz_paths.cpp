// fuzz_paths.cpp — libFuzzer target for the frame-loop sets: each input that
// loads is rendered (offline, 300 ms at the rate its size picks, in the
// reading, interpolation, stereo separation and gain its last byte picks,
// as fuzz_play does) once through every set this CPU has — portable
// scalar, SSE2, AVX2 — from a fresh load each time, and any value that
// differs from the scalar render aborts, naming the set and the first
// differing value.
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "fuzz_input_files.h"
#include "fuzz_play_input.h"
#include "mix/mix_loops.h"

using namespace xmplayer;

namespace {

// The render through `path`; empty when the input does not load.
std::vector<int16_t> render(const uint8_t* data, size_t size, int path) {
  mix_set_path(path);
  fuzz_files::serve(data, size);
  XmModule* m = xm_load("fuzz-input.xm", nullptr);
  if (!m) return {};
  // Each setting refused only in a build that leaves it out.
  if (*xm_fuzz_set_sound(m, xm_fuzz_sound(data, size))) {
    fprintf(stderr, "the module's settings are not the ones set\n");
    abort();
  }
  const int32_t rate = xm_fuzz_rate(size);
  const int32_t frames = static_cast<int32_t>(int64_t{rate} * XM_FUZZ_PLAY_MS / 1000);
  std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
  if (!xm_render_begin(m, rate) || xm_render(m, pcm.data(), frames) != frames) {
    fprintf(stderr, "render through %s failed\n", mix_path_name(path));
    abort();
  }
  xm_free(m);
  return pcm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<int16_t> want = render(data, size, MIX_PATH_SCALAR);
  if (want.empty()) return 0;
  for (int path = MIX_PATH_SCALAR + 1; path < MIX_PATH_COUNT; ++path) {
    if (!mix_path_supported(path)) continue;
    const std::vector<int16_t> got = render(data, size, path);
    for (size_t k = 0; k < want.size(); ++k) {
      if (got.size() != want.size() || got[k] != want[k]) {
        fprintf(stderr, "%s differs from scalar at frame %zu, value %zu\n", mix_path_name(path), k / 2, k % 2);
        abort();
      }
    }
  }
  return 0;
}
