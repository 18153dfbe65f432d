// fuzz_loader.cpp — libFuzzer target for the XM loader: loads the input from
// memory through the file callbacks (built as fuzz_loader_supplied: with a
// sample loader), checks the promises every loaded module keeps, and frees
// it; then loads it with xm_load_memory (the in-memory reader, which must
// never read outside the input and must give the same verdict). A failed
// load must leave nothing allocated (the leak checker sees it).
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

// Loads through the callbacks and checks; returns the verdict.
int32_t load_and_check(const uint8_t* data, size_t size, XmSampleLoader loader) {
  fuzz_files::serve(data, size);
  XmModule* m = xm_load("fuzz-input.xm", loader);
  if (!m) {
    const int32_t reason = xm_load_error();
    if (reason == XM_LOAD_OK) {
      fprintf(stderr, "failed load without a reason\n");
      abort();
    }
    return reason;
  }
  const char* broken = xm_check_loaded_module(m);
  if (*broken) {
    fprintf(stderr, "loaded module breaks a promise: %s\n", broken);
    abort();
  }
  xm_free(m);
  return XM_LOAD_OK;
}

// The same input from memory must get the same verdict.
void load_from_memory(const uint8_t* data, size_t size, XmSampleLoader loader, int32_t file_reason) {
  XmModule* m = xm_load_memory(data, size, loader);
  const int32_t memory_reason = m ? XM_LOAD_OK : xm_load_error();
  if (memory_reason != file_reason) {
    fprintf(stderr, "memory load says %d, file load %d\n", static_cast<int>(memory_reason),
            static_cast<int>(file_reason));
    abort();
  }
  xm_free(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef XM_FUZZ_SUPPLIED
  // With a sample loader only the loader's cap on supplied values bounds
  // the data (the file does not); fuzz builds lower that cap to 2^22.
  load_from_memory(data, size, supplier, load_and_check(data, size, supplier));
#else
  load_from_memory(data, size, nullptr, load_and_check(data, size, nullptr));
#endif
  return 0;
}
