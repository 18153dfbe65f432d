// mix_loops.cpp — which frame loops the resampler uses: the widest set this
// build and CPU have (AVX2 when the CPU reports it, else SSE2 on x86, else
// the portable loops), or the one XM_MIX_PATH names when the CPU has it (an
// unknown or unsupported name is ignored). Chosen once, on first use (the
// first mix call, mix_current_path or mix_set_path), so nothing runs before
// main and no other file's static initialisation matters; tests switch with
// mix_set_path while nothing renders. A build without the vector loops
// (XM_MIX_PORTABLE_ONLY, the size build) has only the portable ones and
// asks the CPU nothing.
#include "mix/mix_loops.h"

#include <cstdlib>
#include <cstring>

namespace xmplayer {

namespace mix_loops_detail {
std::atomic<const MixLoops*> active{nullptr};
}  // namespace mix_loops_detail

namespace {

using mix_loops_detail::active;

const MixLoops* loops_of(int path) {
  switch (path) {
    case MIX_PATH_SCALAR: return &mix_loops_scalar;
#ifndef XM_MIX_PORTABLE_ONLY
    case MIX_PATH_SSE2: return mix_loops_sse2();
    case MIX_PATH_AVX2:
#if defined(__x86_64__) || defined(__i386__)
      // The CPU's features as __builtin_cpu_supports reads them: the
      // runtime sets them up in a constructor of its own, which a first
      // use from another constructor could precede. Again is a no-op.
      __builtin_cpu_init();
      if (__builtin_cpu_supports("avx2")) return mix_loops_avx2();
#endif
      return nullptr;
#endif
    default: return nullptr;
  }
}

int initial_path() {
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
  return path;
}

}  // namespace

namespace mix_loops_detail {

const MixLoops& choose() {
  // Whichever thread comes first puts its choice in place; a thread that
  // chose at the same time finds the same answer (the CPU and the
  // environment are the same for all) and keeps the one in place, as a set
  // already put there by mix_set_path stays. No function-local static: its
  // guard would bring the C++ runtime's locking and terminate handler into
  // a size-built program.
  const MixLoops* unset = nullptr;
  active.compare_exchange_strong(unset, loops_of(initial_path()), std::memory_order_acq_rel);
  return *active.load(std::memory_order_acquire);
}

}  // namespace mix_loops_detail

#ifdef XM_MIX_PORTABLE_ONLY
const MixLoops* mix_loops_sse2(void) { return nullptr; }
const MixLoops* mix_loops_avx2(void) { return nullptr; }
#endif

int mix_path_supported(int path) { return loops_of(path) != nullptr ? 1 : 0; }

int mix_set_path(int path) {
  const MixLoops* loops = loops_of(path);
  if (loops == nullptr) return 0;
  active.store(loops, std::memory_order_release);
  return 1;
}

int mix_current_path(void) {
  // The path is the one whose set is in use: each path has its own set.
  const MixLoops* loops = &mix_loops();
  for (int p = MIX_PATH_COUNT - 1; p > MIX_PATH_SCALAR; --p)
    if (loops_of(p) == loops) return p;
  return MIX_PATH_SCALAR;
}

const char* mix_path_name(int path) {
  static const char* const names[MIX_PATH_COUNT] = {"scalar", "sse2", "avx2"};
  return path >= 0 && path < MIX_PATH_COUNT ? names[path] : "?";
}

}  // namespace xmplayer
