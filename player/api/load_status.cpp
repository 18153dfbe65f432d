// load_status.cpp — the reason of the last load on this thread, and its
// text, as the application asks them. The loader only sets the reason
// (song/load_error.cpp); a program that never asks links neither the
// getters nor the texts.
#include "platform/thread.h"
#include "xm_player.h"

using namespace xmplayer;

extern "C" int32_t xm_load_error(void) { return platform_thread_word(); }

extern "C" const char* xm_load_error_text(int32_t code) {
  switch (code) {
    case XM_LOAD_OK: return "no error";
    case XM_LOAD_NO_CALLBACKS: return "file callbacks not installed";
    case XM_LOAD_OPEN_FAILED: return "cannot open the file";
    case XM_LOAD_NOT_XM: return "not an XM file";
    case XM_LOAD_TRUNCATED: return "the file is truncated";
    case XM_LOAD_BAD_CHANNELS: return "unsupported number of channels (1 to 64 are playable)";
    case XM_LOAD_BAD_HEADER: return "invalid module header";
    case XM_LOAD_TOO_MANY_SAMPLES: return "an instrument has more than 32 samples";
    case XM_LOAD_TOO_LARGE: return "a size in the file exceeds what the player accepts";
    case XM_LOAD_OUT_OF_MEMORY: return "out of memory";
    default: return "unknown error";
  }
}
