// steps.cpp — the voices stepped without mixing, for the seek and the
// re-render after a mute change (PendingSteps, song_run.h): a settled
// voice's stretches summed and stepped at once, a voice in a ramp stepped
// stretch by stretch.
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

}  // namespace xmplayer
