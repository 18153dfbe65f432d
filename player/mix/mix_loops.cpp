// mix_loops.cpp — which frame loops the resampler uses: the widest set this
// build and CPU have (AVX2 when the CPU reports it, else SSE2 on x86, else
// the portable loops), or the one XM_MIX_PATH names when the CPU has it (an
// unknown or unsupported name is ignored). Chosen once at start-up; tests
// switch with mix_set_path while nothing renders. A build without the
// vector loops (XM_MIX_PORTABLE_ONLY, the size build) has only the
// portable ones and asks the CPU nothing.
#include "mix/mix_loops.h"

#include <cstdlib>
#include <cstring>

namespace {

const MixLoops* loops_of(int path) {
  switch (path) {
    case MIX_PATH_SCALAR: return &mix_loops_scalar;
#ifndef XM_MIX_PORTABLE_ONLY
    case MIX_PATH_SSE2: return mix_loops_sse2();
    case MIX_PATH_AVX2:
#if defined(__x86_64__) || defined(__i386__)
      if (__builtin_cpu_supports("avx2")) return mix_loops_avx2();
#endif
      return nullptr;
#endif
    default: return nullptr;
  }
}

int chosen_path = MIX_PATH_SCALAR;

const MixLoops* initial_loops() {
  int path = MIX_PATH_SCALAR;
  for (int p = MIX_PATH_COUNT - 1; p > MIX_PATH_SCALAR; --p) {
    if (loops_of(p) != nullptr) {
      path = p;
      break;
    }
  }
  if (const char* wanted = std::getenv("XM_MIX_PATH"); wanted != nullptr) {
    for (int p = 0; p < MIX_PATH_COUNT; ++p)
      if (std::strcmp(wanted, mix_path_name(p)) == 0 && loops_of(p) != nullptr) path = p;
  }
  chosen_path = path;
  return loops_of(path);
}

}  // namespace

const MixLoops* mix_loops = initial_loops();

#ifdef XM_MIX_PORTABLE_ONLY
const MixLoops* mix_loops_sse2(void) { return nullptr; }
const MixLoops* mix_loops_avx2(void) { return nullptr; }
#endif

int mix_path_supported(int path) { return loops_of(path) != nullptr ? 1 : 0; }

int mix_set_path(int path) {
  const MixLoops* loops = loops_of(path);
  if (loops == nullptr) return 0;
  mix_loops = loops;
  chosen_path = path;
  return 1;
}

int mix_current_path(void) { return chosen_path; }

const char* mix_path_name(int path) {
  static const char* const names[MIX_PATH_COUNT] = {"scalar", "sse2", "avx2"};
  return path >= 0 && path < MIX_PATH_COUNT ? names[path] : "?";
}
