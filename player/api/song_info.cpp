// song_info.cpp — what a loaded module declares (xm_module_info), read from
// the records the loader wrote. Reads no playback field, so it may run while
// the module plays.
#include "replay/player.h"
#include "xm_player.h"

using namespace xmplayer;

extern "C" int32_t xm_module_info(const XmModule* module, XmModuleInfo* info) {
  if (!module || !info) return 0;
  int32_t samples = 0;
  if (module->song->instruments) {
    for (int32_t i = 0; i < module->song->num_instruments; ++i) samples += module->song->instruments[i].num_samples;
  }
  info->channels = module->song->num_channels;
  info->patterns = module->song->num_patterns_alloc;
  info->instruments = module->song->num_instruments;
  info->samples = samples;
  info->song_length = module->song->song_length;
  info->restart_position = module->song->restart_position;
  info->linear_frequencies = (module->song->flags & FLAG_LINEAR) != 0 ? 1 : 0;
  info->speed = module->song->default_speed;
  info->bpm = module->song->default_bpm;
  info->missing_instruments = module->song->missing_instruments;
  return 1;
}
