// xm_info.cpp — what a loaded module declares (xm_module_info), read from
// the records the loader wrote. Reads no playback field, so it may run while
// the module plays.
#include "load/xm_records.h"
#include "xm_player.h"

extern "C" int32_t xm_module_info(const XmModule* module, XmModuleInfo* info) {
  if (!module || !info) return 0;
  int32_t samples = 0;
  if (module->instruments) {
    for (int32_t i = 0; i < module->num_instruments; ++i) samples += module->instruments[i].num_samples;
  }
  info->channels = module->num_channels;
  info->patterns = module->num_patterns_alloc;
  info->instruments = module->num_instruments;
  info->samples = samples;
  info->song_length = module->song_length;
  info->restart_position = module->restart_position;
  info->linear_frequencies = (module->flags & XM_FLAG_LINEAR) != 0 ? 1 : 0;
  info->speed = module->default_speed;
  info->bpm = module->default_bpm;
  info->missing_instruments = module->missing_instruments;
  return 1;
}
