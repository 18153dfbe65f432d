// fuzz_input_files.h — file callbacks that serve one in-memory buffer (the
// fuzzer's input) under any path, for the fuzz targets. Seeking beyond the
// end is allowed and reads there deliver nothing, as with stdio.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "xm_player.h"

namespace fuzz_files {

struct Input {
  const uint8_t* data;
  size_t size;
  int64_t pos;
  int open;
};
inline Input input;

inline void* open(const char*) {
  if (input.open) return nullptr;  // the loader keeps one reader open
  input.open = 1;
  input.pos = 0;
  return &input;
}
inline int32_t close(void*) {
  input.open = 0;
  return 0;
}
inline int32_t read(void* buffer, int32_t count, void*) {
  if (count <= 0 || input.pos < 0 || static_cast<uint64_t>(input.pos) >= input.size) return 0;
  size_t left = input.size - static_cast<size_t>(input.pos);
  size_t n = static_cast<size_t>(count) < left ? static_cast<size_t>(count) : left;
  memcpy(buffer, input.data + input.pos, n);
  input.pos += static_cast<int64_t>(n);
  return static_cast<int32_t>(n);
}
inline int32_t seek(void*, int32_t offset, int32_t origin) {
  int64_t target = (origin == 1 ? input.pos : 0) + offset;
  if (target < 0) return -1;
  input.pos = target;
  return 0;
}
inline int32_t tell(void*) { return static_cast<int32_t>(input.pos); }

// Installs the callbacks (once) and makes `data` the file every path opens.
inline void serve(const uint8_t* data, size_t size) {
  static bool installed = false;
  if (!installed) {
    xm_set_file_callbacks(open, close, read, seek, tell);
    installed = true;
  }
  input.data = data;
  input.size = size;
  input.pos = 0;
  input.open = 0;
}

}  // namespace fuzz_files
