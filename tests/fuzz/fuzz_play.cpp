// fuzz_play.cpp — libFuzzer target that loads the input and, when it loads,
// renders a few ticks of it offline (replayer and mixer on hostile modules).
#include <stdio.h>
#include <stdlib.h>

#include "fuzz_input_files.h"
#include "xm_module_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_files::serve(data, size);
  XmModule* m = xm_load("fuzz-input.xm", nullptr);
  if (!m) return 0;
  const char* broken = xm_check_loaded_module(m);
  if (*broken) {
    fprintf(stderr, "loaded module breaks a promise: %s\n", broken);
    abort();
  }
  static int16_t pcm[2 * 4096];
  if (xm_render_begin(m, 44100)) {
    for (int i = 0; i < 4; ++i) xm_render(m, pcm, 4096);
    xm_render_end(m);
  }
  xm_free(m);
  return 0;
}
