// mutes.cpp — channel mutes, set from any thread while the player renders
// or plays: a mask the renderer reads once per block.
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

namespace {

constexpr int32_t MUTE_BITS = 64;  // bits of the module's mute mask

// The module's own channels (the loader keeps them within the table).
bool mutable_channel(const XmModule* module, int32_t channel) {
  return channel >= 0 && channel < module->song->num_channels && channel < MAX_CHANNELS && channel < MUTE_BITS;
}

}  // namespace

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

using namespace xmplayer;

extern "C" {

int32_t xm_set_channel_mute(XmModule* module, int32_t channel, int32_t muted) {
  if (!module || !mutable_channel(module, channel)) return 0;
  std::atomic_ref<uint64_t> mask(module->channel_mute_mask);
  const uint64_t bit = uint64_t{1} << channel;
  if (muted) {
    mask.fetch_or(bit, std::memory_order_acq_rel);
  } else {
    mask.fetch_and(~bit, std::memory_order_acq_rel);
  }
  return 1;
}

int32_t xm_get_channel_mute(XmModule* module, int32_t channel) {
  if (!module || !mutable_channel(module, channel)) return 0;
  const uint64_t mask = std::atomic_ref<uint64_t>(module->channel_mute_mask).load(std::memory_order_acquire);
  return static_cast<int32_t>((mask >> channel) & 1);
}

}  // extern "C"
