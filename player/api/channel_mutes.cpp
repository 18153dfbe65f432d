// channel_mutes.cpp — xm_set_channel_mute and xm_get_channel_mute: one bit
// per channel of the module's mute mask, written and read from any thread
// while the player renders or plays; the renderer applies it once per
// block (engine/mutes.cpp).
#include <atomic>
#include "replay/player.h"
#include "xm_player.h"

namespace xmplayer {

namespace {

constexpr int32_t MUTE_BITS = 64;  // bits of the module's mute mask

// The module's own channels (the loader keeps them within the table).
bool mutable_channel(const XmModule* module, int32_t channel) {
  return channel >= 0 && channel < module->song->num_channels && channel < MAX_CHANNELS && channel < MUTE_BITS;
}

}  // namespace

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
