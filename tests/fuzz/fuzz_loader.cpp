// fuzz_loader.cpp — libFuzzer target for the XM loader: loads the input from
// memory through the file callbacks (built as fuzz_loader_supplied: with a
// sample loader), checks the promises every loaded module keeps, and frees
// it. A failed load must leave nothing allocated (the leak checker sees it).
#include <stdio.h>
#include <stdlib.h>

#include "fuzz_input_files.h"
#include "xm_module_checks.h"

namespace {

#ifdef XM_FUZZ_SUPPLIED
// Fills the destination with a pattern derived from the indices.
void supplier(void* buffer, int32_t bytes, int32_t, int32_t instrument, int32_t sample) {
  uint8_t* b = static_cast<uint8_t*>(buffer);
  for (int32_t k = 0; k < bytes; ++k)
    b[k] = static_cast<uint8_t>(static_cast<uint32_t>(k) * 7u + static_cast<uint32_t>(instrument + sample));
}
#endif

void load_and_check(const uint8_t* data, size_t size, XmSampleLoader loader) {
  fuzz_files::serve(data, size);
  XmModule* m = xm_load("fuzz-input.xm", loader);
  if (!m) {
    if (xm_load_error() == XM_LOAD_OK) {
      fprintf(stderr, "failed load without a reason\n");
      abort();
    }
    return;
  }
  const char* broken = xm_check_loaded_module(m);
  if (*broken) {
    fprintf(stderr, "loaded module breaks a promise: %s\n", broken);
    abort();
  }
  xm_free(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef XM_FUZZ_SUPPLIED
  // With a sample loader only the loader's cap on supplied values bounds
  // the data (the file does not); fuzz builds lower that cap to 2^22.
  load_and_check(data, size, supplier);
#else
  load_and_check(data, size, nullptr);
#endif
  return 0;
}
