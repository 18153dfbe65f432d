// controls.cpp — what an application changes on a module while it renders
// or plays: the exact seek (by frame, by order and row) and channel mutes.
// A seek runs on the application thread; with the module streaming to the
// device it stops the streaming thread first and starts a new one after.
#include <atomic>
#include <cstddef>
#include <cstring>
#include "output/playback.h"
#include "replay/xm_channel.h"
#include "xm_alloc.h"
#include "xm_player.h"

namespace {

// A module for the dry run of a seek by row: the module record, its
// instruments and its own samples copied (the dry run writes finetunes,
// E5y), the patterns and the sample values shared (it only reads them). So
// the dry run touches nothing the module's renderer uses, and a module
// streaming to the device goes on meanwhile. Null when out of memory.
struct Scratch {
  XmModule* module = nullptr;
  XmSample* samples = nullptr;
  ~Scratch() {
    if (module) xm_dealloc(module->instruments);
    xm_dealloc(samples);
    xm_dealloc(module);
  }
};

// Only what the streaming thread never writes is read from `from`: the
// loaded header fields, the handlers, the geometry and the renderer (the
// dry run takes the play-start state from it); the clock fields, the
// channels, the voices and the sample finetunes (E5y) change while the
// module streams, and the dry run sets them from the start state anyway.
bool make_scratch(const XmModule* from, Scratch* s) {
  s->module = static_cast<XmModule*>(xm_calloc(1, sizeof(XmModule)));
  if (!s->module) return false;
  XmModule* to = s->module;
  std::memcpy(to, from, offsetof(XmModule, global_volume));  // the loaded fields
  to->tick_handler = from->tick_handler;
  to->sample_loader = from->sample_loader;
  to->geometry = from->geometry;
  to->renderer = from->renderer;
  s->module->instruments = nullptr;
  if (!from->instruments || from->num_instruments <= 0) return true;
  const size_t count = static_cast<size_t>(from->num_instruments);
  s->module->instruments = static_cast<XmInstrument*>(xm_calloc(count, sizeof(XmInstrument)));
  s->samples = static_cast<XmSample*>(xm_calloc(count * XM_MAX_SAMPLES, sizeof(XmSample)));
  if (!s->module->instruments || !s->samples) return false;
  std::memcpy(s->module->instruments, from->instruments, count * sizeof(XmInstrument));
  for (size_t i = 0; i < count; ++i) {
    XmInstrument& ins = s->module->instruments[i];
    for (int k = 0; k < XM_MAX_SAMPLES; ++k) {
      const XmSample* own = ins.samples[k];
      if (!own || own == &xm_silent_sample) continue;
      const size_t slot = i * XM_MAX_SAMPLES + static_cast<size_t>(k);
      XmSample& copy = s->samples[slot];
      copy.data = own->data;  // the values are shared: the dry run only reads them
      copy.length = own->length;
      copy.loop_start = own->loop_start;
      copy.loop_length = own->loop_length;
      copy.loop_mode = own->loop_mode;
      copy.volume = own->volume;
      copy.panning = own->panning;
      copy.relative_note = own->relative_note;
      copy.bits = own->bits;
      std::memcpy(copy.name, own->name, sizeof(copy.name));
      copy.finetune = 0;  // the start state's finetune is put in by the dry run
      ins.samples[k] = &copy;
    }
  }
  return true;
}

constexpr int32_t MUTE_BITS = 64;  // bits of the module's mute mask

int32_t seek_to(XmModule* module, int64_t frame) {
  if (module == playing_module) return playback_seek_streaming(module, frame);
  playback_seek(module, frame);
  return 1;
}

// The module's own channels (the loader keeps them within the table).
bool mutable_channel(const XmModule* module, int32_t channel) {
  return channel >= 0 && channel < module->num_channels && channel < XM_MAX_CHANNELS && channel < MUTE_BITS;
}

}  // namespace

extern "C" {

int32_t xm_seek_frame(XmModule* module, int64_t frame) {
  if (!module || !module->renderer || frame < 0) return 0;
  return seek_to(module, frame);
}

int64_t xm_order_row_frame(XmModule* module, int32_t order, int32_t row) {
  if (!module || !module->renderer || order < 0 || order > 255 || row < 0 || row > 65535) return -1;
  Scratch scratch;
  if (!make_scratch(module, &scratch)) return -1;
  const int64_t frame = song_dry_run(scratch.module, module->geometry.mix_rate, order, row);
  if (frame < 0 || (frame == 0 && (order != 0 || row != 0))) return -1;
  const int64_t end = module->renderer->end_frame;
  if (end >= 0 && frame >= end) return -1;
  return frame;
}

int32_t xm_seek_order_row(XmModule* module, int32_t order, int32_t row) {
  if (!module || !module->renderer || order < 0 || order > 255 || row < 0 || row > 65535) return 0;
  // The frame of the row's first tick in a straight render, from the same
  // start state (the module's renderer keeps it), found on a copy.
  Scratch scratch;
  if (!make_scratch(module, &scratch)) return 0;  // out of memory
  const int64_t frame = song_dry_run(scratch.module, module->geometry.mix_rate, order, row);
  if (frame < 0) return 0;                               // not reached in one pass
  if (frame == 0 && (order != 0 || row != 0)) return 0;  // out of memory
  const int64_t end = module->renderer->end_frame;
  if (end >= 0 && frame >= end) return 0;  // the playback ends before
  return seek_to(module, frame);
}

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
