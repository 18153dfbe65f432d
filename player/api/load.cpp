// load.cpp — xm_load, xm_load_memory and xm_free: the song parsed, then a
// player instance made on it; at the end both go, the playback first.
#include "api/lifecycle.h"
#include "replay/player.h"
#include "song/byte_reader.h"
#include "song/parser.h"
#include "xm_player.h"

namespace xmplayer {

namespace {

// The player of a freshly loaded song (null stays null); the song goes
// when no player can be made for it.
XmModule* player_of(Song* song) {
  if (!song) return nullptr;
  XmModule* player = player_create(song);
  if (!player) {
    release_song(song);
    set_load_error(XM_LOAD_OUT_OF_MEMORY);
  }
  return player;
}

}  // namespace

}  // namespace xmplayer

using namespace xmplayer;

extern "C" XmModule* xm_load(const char* path, XmSampleLoader sample_loader) {
  if (!file_callbacks_installed()) {
    set_load_error(XM_LOAD_NO_CALLBACKS);
    return nullptr;
  }
  int no_memory = 0;
  ByteReader* reader = path ? reader_open(path, &no_memory) : nullptr;
  if (!reader) {
    // A reader that could not be allocated is out of memory, not a file
    // that cannot be opened.
    set_load_error(no_memory ? XM_LOAD_OUT_OF_MEMORY : XM_LOAD_OPEN_FAILED);
    return nullptr;
  }
  return player_of(load_song(reader, sample_loader));
}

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

extern "C" int32_t xm_free(XmModule* module) {
  if (!module) return 0;
  stop_all(module);  // ends its playback or offline render, waiting for the thread
  const Song* song = module->song;
  player_destroy(module);
  release_song(const_cast<Song*>(song));
  return 1;
}
