// load.cpp — xm_load and xm_free: the song parsed, then a player instance
// made on it; at the end both go, the playback first. xm_load_memory is
// load_memory.cpp's (a program that loads only files links none of it).
#include "api/lifecycle.h"
#include "replay/player.h"
#include "song/byte_reader.h"
#include "song/parser.h"
#include "xm_player.h"

namespace xmplayer {

XmModule* player_of(Song* song) {
  if (!song) return nullptr;
  XmModule* player = player_create(song);
  if (!player) {
    release_song(song);
    set_load_error(XM_LOAD_OUT_OF_MEMORY);
  }
  return player;
}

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

extern "C" int32_t xm_free(XmModule* module) {
  if (!module) return 0;
  stop_all(module);  // ends its playback or offline render, waiting for the thread
  const Song* song = module->song;
  player_destroy(module);
  release_song(const_cast<Song*>(song));
  return 1;
}
