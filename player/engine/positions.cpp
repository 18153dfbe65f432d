// positions.cpp — the queries of the audible block (order, row, time,
// channel levels), from any thread: they read only the snapshot the
// renderer publishes.
#include <atomic>

#include "engine/renderer.h"
#include "xm_player.h"

namespace xmplayer {

namespace {

uint64_t audible(const XmModule* player) {
  return std::atomic_ref<uint64_t>(const_cast<XmModule*>(player)->audible_position).load(std::memory_order_acquire);
}

}  // namespace

}  // namespace xmplayer

using namespace xmplayer;

extern "C" {

int32_t xm_get_order(XmModule* module) {
  if (!module) return 0;
  return static_cast<int32_t>(audible(module) & 0xFF);
}

int32_t xm_get_row(XmModule* module) {
  if (!module) return 0;
  return static_cast<int32_t>((audible(module) >> 8) & 0xFF);
}

int32_t xm_get_channel_levels(XmModule* module, uint8_t* levels, int32_t count) {
  if (!module || !levels || count <= 0) return 0;
  const int32_t n = count < module->song->num_channels ? count : module->song->num_channels;
  for (int32_t c = 0; c < n; ++c)
    levels[c] = std::atomic_ref<uint8_t>(module->audible_levels[c]).load(std::memory_order_relaxed);
  for (int32_t c = n; c < count; ++c) levels[c] = 0;
  return n;
}

int32_t xm_block_frames(int32_t rate) { return rate_supported(rate) ? geometry_for(rate).block_frames : 0; }

int32_t xm_get_time_ms(XmModule* module) {
  if (!module) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(audible(module) >> 32));
}

}  // extern "C"
