// byte_reader.h — the player's only way to module bytes: the program-wide
// table of the application's five file callbacks, and a reader that wraps
// either one open handle or a buffer in memory (xm_load_memory). The table
// is written by the application's thread before anything else runs; a
// reader is used only on the thread that calls xm_load or xm_load_memory.
#pragma once
#include <stdint.h>
#include "xm_player.h"

namespace xmplayer {

struct FileCallbacks {
  XmFileOpen open;
  XmFileClose close;
  XmFileRead read;
  XmFileSeek seek;
  XmFileTell tell;
};

// All five null until installed; all five non-null once installed.
extern FileCallbacks file_callbacks;

// 1 when all five callbacks are installed.
int file_callbacks_installed(void);

struct ByteReader {
  void* handle;             // what `open` returned; null for a memory reader
  const uint8_t* memory;    // the buffer of a memory reader; null otherwise
  int64_t memory_size;      // its bytes, 0..INT32_MAX
  int64_t memory_position;  // 0..INT32_MAX; may lie beyond the end (reads give 0 bytes)
};

// A new reader for `path`, or null (no callbacks, no memory, open failed).
// When `out_of_memory` is given it is set to 1 if the reader itself could
// not be allocated, else to 0.
ByteReader* reader_open(const char* path, int* out_of_memory = nullptr);
// A new reader of `bytes` bytes at `data`, read in place (never written),
// or null when it cannot be allocated. `bytes` is at most INT32_MAX.
ByteReader* reader_open_memory(const void* data, int64_t bytes);
// Closes and frees; null is ignored.
void reader_close(ByteReader* reader);
// Note the argument orders: buffer and count before the reader here, the
// reader first in seek and tell (as in the callbacks).
int32_t reader_read(void* buffer, int32_t count, ByteReader* reader);
void reader_seek(ByteReader* reader, int32_t offset, int32_t origin);
int32_t reader_tell(ByteReader* reader);

}  // namespace xmplayer
