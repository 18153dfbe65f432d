// load_error.cpp — the reason of the last load, per thread (the platform's
// thread word), and its text.
#include "platform/thread.h"
#include "song/parser.h"
#include "xm_player.h"

namespace xmplayer {

// The last error is per thread: the platform's thread word.
void set_load_error(int code) { platform_set_thread_word(code); }

}  // namespace xmplayer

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
