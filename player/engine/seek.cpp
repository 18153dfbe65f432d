// seek.cpp — the exact seek: play start again from the start state, the
// song stepped (ticked, voices advanced without mixing) block by block up
// to the block holding the frame asked for, and the ring pre-rendered from
// there. Settled voices are stepped lazily (PendingSteps).
#include "engine/song_run.h"
#include "mix/mix_voice.h"

namespace xmplayer {

namespace {

// No ramp running and none to start: the voice steps the same over one
// call as over several (see PendingSteps).
bool settled(const Voice& v) {
  return v.ramp_remaining == 0 && v.gain_right - v.ramp_level_right / 256 == 0 &&
         v.gain_left - v.ramp_level_left / 256 == 0;
}

}  // namespace

void flush_steps(XmModule* module, PendingSteps& pending) {
  for (int32_t v = 0; v < MAX_VOICES; ++v)
    if (pending.frames[v] != 0) mix_catch_up(&module->voices[v], &pending.frames[v], module->geometry);
}

void step_span(XmModule* module, PendingSteps& pending, int32_t span) {
  const int32_t count = mixed_voices(module->song->num_channels);
  for (int32_t v = 0; v < count; ++v) {
    Voice& voice = module->voices[v];
    if (voice.sample == nullptr) continue;  // idle: a call would do nothing
    if (settled(voice)) {
      pending.frames[v] += span;
    } else {
      mix_catch_up(&voice, &pending.frames[v], module->geometry);
      mix_voice(&voice, nullptr, span, module->geometry);
    }
  }
}

void playback_seek(XmModule* module, int64_t frame) {
  Renderer* r = module->renderer;
  const int32_t block_frames = module->geometry.block_frames;
  restart(module, r);
  const int64_t block = frame / block_frames;
  PendingSteps pending{};
  module->pending_steps = pending.frames;
  for (int64_t b = 0; b < block; ++b) {
    if (r->end_frame >= 0 && r->frames_rendered >= r->end_frame) {
      // Past the end nothing is ticked or stepped any more.
      r->frames_rendered = block * block_frames;
      break;
    }
    run_song_block(module, r, nullptr, &pending);  // every voice stepped, muted or not
  }
  module->pending_steps = nullptr;
  flush_steps(module, pending);
  prerender_ring(module, r);
  r->offline_frame = static_cast<int32_t>(frame - block * block_frames);
}

}  // namespace xmplayer
