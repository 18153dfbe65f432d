// stream_reader.cpp — the file-callback table and the stream reader. Owns
// xm_file_callbacks; touches nothing else. No layer here checks results: the
// loader compares what each read delivered.
#include "load/stream_reader.h"
#include "xm_alloc.h"

FileCallbacks xm_file_callbacks = {nullptr, nullptr, nullptr, nullptr, nullptr};

extern "C" void xm_set_file_callbacks(XmFileOpen open, XmFileClose close, XmFileRead read,
                                      XmFileSeek seek, XmFileTell tell) {
  // All or nothing: a table with a gap would fail half-way through a load.
  if (open && close && read && seek && tell) {
    xm_file_callbacks = {open, close, read, seek, tell};
  } else {
    xm_file_callbacks = {nullptr, nullptr, nullptr, nullptr, nullptr};
  }
}

int xm_file_callbacks_installed(void) {
  const FileCallbacks& c = xm_file_callbacks;
  return c.open && c.close && c.read && c.seek && c.tell;
}

StreamReader* stream_open(const char* path, int* out_of_memory) {
  if (out_of_memory) *out_of_memory = 0;
  if (!xm_file_callbacks.open) return nullptr;
  StreamReader* reader = static_cast<StreamReader*>(xm_calloc(1, sizeof(StreamReader)));
  if (!reader) {
    if (out_of_memory) *out_of_memory = 1;
    return nullptr;
  }
  reader->handle = xm_file_callbacks.open(path);
  if (!reader->handle) {
    xm_dealloc(reader);
    return nullptr;
  }
  return reader;
}

void stream_close(StreamReader* reader) {
  if (!reader) return;
  xm_file_callbacks.close(reader->handle);
  xm_dealloc(reader);
}

int32_t stream_read(void* buffer, int32_t count, StreamReader* reader) {
  if (!reader) return 0;
  return xm_file_callbacks.read(buffer, count, reader->handle);
}

void stream_seek(StreamReader* reader, int32_t offset, int32_t origin) {
  if (!reader) return;
  // The origin is a signed 8-bit code widened to int: 0 from start, 1 from current.
  xm_file_callbacks.seek(reader->handle, offset, static_cast<int32_t>(static_cast<int8_t>(origin)));
}

int32_t stream_tell(StreamReader* reader) {
  if (!reader) return 0;
  return xm_file_callbacks.tell(reader->handle);
}
