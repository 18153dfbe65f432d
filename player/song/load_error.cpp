// load_error.cpp — the reason of the last load, per thread (the platform's
// thread word). The application reads it through api/load_status.cpp.
#include "platform/thread.h"
#include "song/parser.h"

namespace xmplayer {

// The last error is per thread: the platform's thread word.
void set_load_error(int code) { platform_set_thread_word(code); }

}  // namespace xmplayer
