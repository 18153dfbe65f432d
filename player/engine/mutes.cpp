// mutes.cpp — channel mutes, set from any thread while the player renders
// or plays (api/channel_mutes.cpp): a mask the renderer reads once per
// block.
#include <atomic>
#include <cstddef>
#include <cstring>
#include "engine/renderer.h"
#include "mix/mix_voice.h"
#include "replay/voice_update.h"
#include "replay/channel.h"
#include "base/alloc.h"
#include "xm_player.h"

namespace xmplayer {

uint64_t mute_mask_now(XmModule* module) {
  return std::atomic_ref<uint64_t>(module->channel_mute_mask).load(std::memory_order_acquire);
}

void apply_mutes(XmModule* module, uint64_t mask) {
  if (mask == module->applied_mute_mask) return;
  module->applied_mute_mask = mask;
  for (int32_t v = 0; v < MAX_VOICES; ++v) {
    const int32_t channel = voice_channel(v, module->song->num_channels);
    module->voice_muted[v] = channel < 64 && ((mask >> channel) & 1) != 0 ? 1 : 0;
  }
}

}  // namespace xmplayer
