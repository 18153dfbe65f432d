// mix_loops.h — the resampler's frame loops, one set per instruction set
// (portable scalar, SSE2, AVX2), and the choice among them. Every set does
// the same single-precision operations in the same order for every frame
// (mix_frame.h); only how many frames go through at once differs, so every
// set gives the same bytes. The set in use is the widest the CPU has,
// unless the environment variable XM_MIX_PATH names another one
// ("scalar", "sse2", "avx2") that it has; it is chosen when first asked
// for (never before main), and tests switch with mix_set_path.
//
// Loops: `count` frames starting at 32.32 position `pos`, moving by
// `delta` (+step or -step mod 2^64) per frame, added to `out`; each returns
// the position after the last frame. Every frame's index must be a readable
// value with a readable successor (mix_voice treats the one exception, the
// frame before a sample's start, itself).
//   fixed:  every frame at the levels (level_right, level_left);
//   levels: frame k at (levels[2k + 1], levels[2k]) — interleaved as the
//           frame is, first (left, level_left) then second (right, level_right).
#pragma once
#include <stdint.h>

#include <atomic>

namespace xmplayer {

using MixFixedLoop = uint64_t (*)(const int16_t* data, uint64_t pos, uint64_t delta, float* out, int32_t count,
                                  float level_right, float level_left);
using MixLevelsLoop = uint64_t (*)(const int16_t* data, uint64_t pos, uint64_t delta, float* out, int32_t count,
                                   const float* levels);
// 2 * frames floats to int16: nearest, ties to even, saturated.
using MixPcm16Loop = void (*)(int16_t* pcm, const float* floats, int64_t count);

struct MixLoops {
  MixFixedLoop fixed;
  MixLevelsLoop levels;
  MixPcm16Loop pcm16;
};

enum MixPath : int { MIX_PATH_SCALAR = 0, MIX_PATH_SSE2 = 1, MIX_PATH_AVX2 = 2, MIX_PATH_COUNT = 3 };

namespace mix_loops_detail {
// The set in use; null until the first mix_loops() or mix_set_path.
// Constant-initialised, so it is null before any constructor runs.
extern std::atomic<const MixLoops*> active;
// Makes the first choice (once, thread-safe) and returns the set in use.
const MixLoops& choose();
}  // namespace mix_loops_detail

// The loops in use. Cheap (one load) once chosen; callers take it once
// per mix call and keep it for the call's frames.
inline const MixLoops& mix_loops() {
  const MixLoops* loops = mix_loops_detail::active.load(std::memory_order_acquire);
  if (loops != nullptr) [[likely]]
    return *loops;
  return mix_loops_detail::choose();
}

// 1 when this build and this CPU can run `path`.
int mix_path_supported(int path);
// Switches to `path` when supported (returns 1), else leaves the choice
// (returns 0). Only while nothing renders.
int mix_set_path(int path);
int mix_current_path(void);
const char* mix_path_name(int path);  // "scalar", "sse2", "avx2"; "?" outside

// The loop sets (null where the build lacks them).
extern const MixLoops mix_loops_scalar;
const MixLoops* mix_loops_sse2(void);
const MixLoops* mix_loops_avx2(void);

}  // namespace xmplayer
