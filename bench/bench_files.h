// bench_files.h — the five file callbacks over stdio for the benchmark
// programs (the player reaches files only through callbacks).
#pragma once
#include <cstdio>

#include "xm_player.h"

namespace bench_files {

inline void* f_open(const char* path) { return std::fopen(path, "rb"); }
inline int32_t f_close(void* h) { return std::fclose(static_cast<FILE*>(h)); }
inline int32_t f_read(void* b, int32_t n, void* h) {
  return n > 0 ? static_cast<int32_t>(std::fread(b, 1, static_cast<size_t>(n), static_cast<FILE*>(h))) : 0;
}
inline int32_t f_seek(void* h, int32_t o, int32_t origin) {
  return std::fseek(static_cast<FILE*>(h), o, origin == 1 ? SEEK_CUR : SEEK_SET);
}
inline int32_t f_tell(void* h) { return static_cast<int32_t>(std::ftell(static_cast<FILE*>(h))); }

inline void install() { xm_set_file_callbacks(f_open, f_close, f_read, f_seek, f_tell); }

}  // namespace bench_files
