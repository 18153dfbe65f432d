// fuzz_play.cpp — libFuzzer target for the whole path: load the input from
// memory; when it loads, start playing it (offline) in the reading,
// interpolation, stereo separation and gain its last byte picks, render a
// few hundred milliseconds, seek back and free it (fuzz_play_input.h).
// Replayer and mixer on hostile
// modules; a failed load must leave nothing allocated and give its reason.
#include <stdio.h>
#include <stdlib.h>

#include "fuzz_input_files.h"
#include "fuzz_play_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_files::serve(data, size);
  XmModule* m = xm_load("fuzz-input.xm", nullptr);
  if (!m) {
    if (xm_load_error() == XM_LOAD_OK) {
      fprintf(stderr, "failed load without a reason\n");
      abort();
    }
    return 0;
  }
  const char* broken = xm_fuzz_play_and_free(m, xm_fuzz_rate(size), xm_fuzz_sound(data, size));
  if (*broken) {
    fprintf(stderr, "whole path: %s\n", broken);
    abort();
  }
  return 0;
}
