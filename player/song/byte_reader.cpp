// byte_reader.cpp — the file-callback table and the byte reader. Owns
// file_callbacks; touches nothing else. No layer here checks results: the
// loader compares what each read delivered.
#include "song/byte_reader.h"
#include <cstring>
#include "base/alloc.h"

namespace xmplayer {

FileCallbacks file_callbacks = {nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace xmplayer

using namespace xmplayer;

extern "C" void xm_set_file_callbacks(XmFileOpen open, XmFileClose close, XmFileRead read, XmFileSeek seek,
                                      XmFileTell tell) {
  // All or nothing: a table with a gap would fail half-way through a load.
  if (open && close && read && seek && tell) {
    file_callbacks = {open, close, read, seek, tell};
  } else {
    file_callbacks = {nullptr, nullptr, nullptr, nullptr, nullptr};
  }
}

namespace xmplayer {

int file_callbacks_installed(void) {
  const FileCallbacks& c = file_callbacks;
  return c.open && c.close && c.read && c.seek && c.tell;
}

ByteReader* reader_open(const char* path, int* out_of_memory) {
  if (out_of_memory) *out_of_memory = 0;
  if (!file_callbacks.open) return nullptr;
  ByteReader* reader = static_cast<ByteReader*>(alloc_zeroed(1, sizeof(ByteReader)));
  if (!reader) {
    if (out_of_memory) *out_of_memory = 1;
    return nullptr;
  }
  reader->handle = file_callbacks.open(path);
  if (!reader->handle) {
    dealloc(reader);
    return nullptr;
  }
  return reader;
}

ByteReader* reader_open_memory(const void* data, int64_t bytes) {
  ByteReader* reader = static_cast<ByteReader*>(alloc_zeroed(1, sizeof(ByteReader)));
  if (!reader) return nullptr;
  reader->memory = static_cast<const uint8_t*>(data);
  reader->memory_size = bytes < 0 ? 0 : bytes;
  return reader;
}

void reader_close(ByteReader* reader) {
  if (!reader) return;
  if (!reader->memory) file_callbacks.close(reader->handle);
  dealloc(reader);
}

int32_t reader_read(void* buffer, int32_t count, ByteReader* reader) {
  if (!reader) return 0;
  if (reader->memory) {
    // SAFETY: copies only bytes inside the buffer: none from a position at
    // or beyond its end, at most the rest from one inside; a negative count
    // reads nothing (as a file read of no bytes).
    if (count <= 0 || !buffer || reader->memory_position >= reader->memory_size) return 0;
    const int64_t rest = reader->memory_size - reader->memory_position;
    const int32_t n = rest < count ? static_cast<int32_t>(rest) : count;
    std::memcpy(buffer, reader->memory + reader->memory_position, static_cast<size_t>(n));
    reader->memory_position += n;
    return n;
  }
  return file_callbacks.read(buffer, count, reader->handle);
}

void reader_seek(ByteReader* reader, int32_t offset, int32_t origin) {
  if (!reader) return;
  // The origin is a signed 8-bit code widened to int: 0 from start, 1 from current.
  const int32_t code = static_cast<int32_t>(static_cast<int8_t>(origin));
  if (reader->memory) {
    // As a stdio file: a position before the start is refused (the
    // position stays); one beyond the end is kept, and reads there give
    // nothing. Positions stay within 0..INT32_MAX, what tell can report.
    int64_t to = reader->memory_position;
    if (code == 0) to = offset;
    else if (code == 1) to = reader->memory_position + offset;
    if (to >= 0 && to <= INT32_MAX) reader->memory_position = to;
    return;
  }
  file_callbacks.seek(reader->handle, offset, code);
}

int32_t reader_tell(ByteReader* reader) {
  if (!reader) return 0;
  if (reader->memory) return static_cast<int32_t>(reader->memory_position);
  return file_callbacks.tell(reader->handle);
}

}  // namespace xmplayer
