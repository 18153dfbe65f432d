// reading.cpp — choosing how a module's cells are read (xm_set_reading):
// only while the module neither plays nor renders, so that a playback, its
// seeks and its dry runs all read the song one way.
#include "replay/player.h"
#include "xm_player.h"

using namespace xmplayer;

extern "C" {

int32_t xm_set_reading(XmModule* module, int32_t reading) {
  if (!module || module->renderer) return 0;
#if XM_FT2_READING
  if (reading != XM_READING_STANDARD && reading != XM_READING_FT2) return 0;
#else
  if (reading != XM_READING_STANDARD) return 0;
#endif
  module->reading = reading == XM_READING_FT2 ? Reading::FT2 : Reading::STANDARD;
  return 1;
}

int32_t xm_get_reading(const XmModule* module) {
  return module && module->reading == Reading::FT2 ? XM_READING_FT2 : XM_READING_STANDARD;
}

}  // extern "C"
