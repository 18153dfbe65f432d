// render_offline.cpp — offline rendering: the PCM stream that the device
// would receive during playback, handed out without a device or a thread.
// It drives the ring exactly as the streaming thread does (the same
// pre-render, the same catch-up step), only the "device" is xm_render
// copying frames out of the ring in play order. Owns the geometry saved at
// xm_render_begin and the hand-out position; the buffers are playback's.
#include <cstring>
#include "output/audio_geometry.h"
#include "output/playback.h"
#include "xm_player.h"

namespace {

// The geometry in force before xm_render_begin, put back when rendering
// ends, so that an open device keeps serving its own rate.
struct SavedGeometry {
  int32_t mix_rate, block_frames, buffer_ms, buffer_frames, ramp_length;
  float seconds_per_sample, ramp_length_inverse;
};

XmModule* offline_module = nullptr;  // the module being rendered; null when none
int32_t offline_frame = 0;           // ring frame handed out next, 0 .. buffer_frames-1
SavedGeometry saved{};

SavedGeometry save_geometry(void) {
  return {mix_rate, block_frames, buffer_ms, buffer_frames, ramp_length, seconds_per_sample, ramp_length_inverse};
}

void restore_geometry(const SavedGeometry& g) {
  mix_rate = g.mix_rate;
  block_frames = g.block_frames;
  buffer_ms = g.buffer_ms;
  buffer_frames = g.buffer_frames;
  ramp_length = g.ramp_length;
  seconds_per_sample = g.seconds_per_sample;
  ramp_length_inverse = g.ramp_length_inverse;
}

}  // namespace

void render_offline_release(void) {
  if (!offline_module) return;
  offline_module = nullptr;
  offline_frame = 0;
  restore_geometry(saved);
}

extern "C" {

int32_t xm_render_begin(XmModule* module, int32_t rate) {
  if (!module || !xm_rate_supported(rate)) return 0;
  xm_stop(module);  // ends playback, or an earlier offline render
  saved = save_geometry();
  mix_rate = rate;
  xm_set_geometry(rate);
  if (!playback_prepare(module, -1)) {
    restore_geometry(saved);
    return 0;
  }
  offline_module = module;
  offline_frame = 0;
  return 1;
}

int32_t xm_render(XmModule* module, int16_t* pcm, int32_t frames) {
  if (!module || module != offline_module || !pcm || frames <= 0) return 0;
  int32_t written = 0;
  while (written < frames) {
    const int32_t block_end = (offline_frame / block_frames + 1) * block_frames;
    int32_t count = block_end - offline_frame;
    if (count > frames - written) count = frames - written;
    std::memcpy(pcm + static_cast<size_t>(written) * 2, pcm_ring + static_cast<size_t>(offline_frame) * 2,
                static_cast<size_t>(count) * 4);
    written += count;
    offline_frame += count;
    if (offline_frame == block_end) {
      // The block has been handed out in full: render it for the next lap,
      // as the streaming thread does once the device has left it.
      playback_render_next();
      if (offline_frame == buffer_frames) offline_frame = 0;
    }
  }
  return written;
}

int32_t xm_render_end(XmModule* module) {
  if (!module) return 0;
  if (offline_module) xm_stop(module);
  return 1;
}

}  // extern "C"
