// load_memory.cpp — xm_load_memory: the song parsed from a buffer the
// application keeps, read in place, then a player instance made on it as
// xm_load makes one.
#include "api/lifecycle.h"
#include "song/byte_reader.h"
#include "song/parser.h"
#include "xm_player.h"

using namespace xmplayer;

extern "C" XmModule* xm_load_memory(const void* data, size_t bytes, XmSampleLoader sample_loader) {
  // No buffer is a file that cannot be opened (no bytes at no address are
  // an empty file); a buffer beyond what the reader's 32-bit positions
  // reach, one the player does not accept.
  static const uint8_t no_bytes[1] = {0};
  if (!data && bytes == 0) data = no_bytes;
  if (!data) {
    set_load_error(XM_LOAD_OPEN_FAILED);
    return nullptr;
  }
  if (bytes > static_cast<size_t>(INT32_MAX)) {
    set_load_error(XM_LOAD_TOO_LARGE);
    return nullptr;
  }
  ByteReader* reader = reader_open_memory(data, static_cast<int64_t>(bytes));
  if (!reader) {
    set_load_error(XM_LOAD_OUT_OF_MEMORY);
    return nullptr;
  }
  return player_of(load_song(reader, sample_loader));
}
