// render.cpp — offline rendering: the PCM stream that the device
// would receive during playback, handed out without a device or a thread.
// It drives the module's renderer as the streaming thread does (the same
// pre-render, the same catch-up step), only the "device" is xm_render
// copying frames out of a ring of one block in play order. The stream
// depends on the block length, not on the ring's: each block is rendered
// once, in order, whatever the ring holds. Owns nothing beyond the module's
// renderer.
#include <cstring>
#include "api/lifecycle.h"
#include "engine/renderer.h"
#include "xm_player.h"

namespace xmplayer {

namespace {

constexpr int32_t OFFLINE_RING_BLOCKS = 1;
// EXACT: 2^-15 by its bits; a power of two scales without rounding.
constexpr float FLOAT_SCALE = 1.0f / 32768.0f;

bool rendering(const XmModule* module) { return module->renderer != nullptr && module->renderer->offline != 0; }

// Hands out `frames` frames through `copy(written, ring_frame, count)`,
// block by block, rendering each block again once it has been handed out.
template <typename Copy>
int32_t hand_out(XmModule* module, int32_t frames, Copy copy) {
  Renderer* r = module->renderer;
  const int32_t block_frames = module->geometry.block_frames;
  const int32_t ring_frames = r->ring_blocks * block_frames;
  int32_t written = 0;
  while (written < frames) {
    const int32_t block_end = (r->offline_frame / block_frames + 1) * block_frames;
    int32_t count = block_end - r->offline_frame;
    if (count > frames - written) count = frames - written;
    copy(written, r->offline_frame, count);
    written += count;
    r->offline_frame += count;
    if (r->offline_frame == block_end) {
      // The block has been handed out in full: render it for the next lap,
      // as the streaming thread does once the device has left it.
      playback_render_next(module);
      if (r->offline_frame == ring_frames) r->offline_frame = 0;
    }
  }
  return written;
}

}  // namespace

}  // namespace xmplayer

using namespace xmplayer;

extern "C" {

int32_t xm_render_begin(XmModule* module, int32_t rate) {
  if (!module || !rate_supported(rate)) return 0;
  stop_all(module);  // ends its playback, or an earlier offline render
  if (!playback_prepare(module, rate, OFFLINE_RING_BLOCKS, -1)) return 0;
  module->renderer->offline = 1;
  module->renderer->offline_frame = 0;
  return 1;
}

int32_t xm_render(XmModule* module, int16_t* pcm, int32_t frames) {
  if (!module || !rendering(module) || !pcm || frames <= 0) return 0;
  const int16_t* ring = module->renderer->pcm_ring;
  return hand_out(module, frames, [&](int32_t at, int32_t ring_frame, int32_t count) {
    std::memcpy(pcm + static_cast<size_t>(at) * 2, ring + static_cast<size_t>(ring_frame) * 2,
                static_cast<size_t>(count) * 4);
  });
}

int32_t xm_render_float(XmModule* module, float* out, int32_t frames) {
  if (!module || !rendering(module) || !out || frames <= 0) return 0;
  const float* mix = module->renderer->mix_buffer;
  return hand_out(module, frames, [&](int32_t at, int32_t ring_frame, int32_t count) {
    float* to = out + static_cast<size_t>(at) * 2;
    const float* from = mix + static_cast<size_t>(ring_frame) * 2;
    for (int32_t k = 0; k < count * 2; ++k) to[k] = from[k] * FLOAT_SCALE;
  });
}

int32_t xm_render_end(XmModule* module) {
  if (!module) return 0;
  if (rendering(module)) xm_stop(module);
  return 1;
}

}  // extern "C"
