// voice_update.h — the bridge from a channel's musical state (period,
// volume, envelopes, fade, global volume, panning) to its mixer voice (a
// 32.32 step and two integer gains), with the click-free partner-voice move
// on a retrigger.
#pragma once
#include "replay/player.h"
#include "replay/channel.h"

namespace xmplayer {

void update_voice(Channel* channel, Sample* sample, const XmModule* module);

// FT2 reading: the gain of a side whose share of the panning is `share`
// (0..256, clamped) under FT2's square-root pan law, a 16.16 fraction:
// round(65536 * sqrt(share / 256)). A voice's right gain is its volume
// times the panning's gain, the left one its volume times 256 - panning's.
int32_t ft2_pan_gain(int32_t share);

// The channel whose notes voice `voice_index` (0..MAX_VOICES-1) sounds
// in a module of `channels` channels: a channel's voice and its partner
// serve that channel alone.
int32_t voice_channel(int32_t voice_index, int32_t channels);

}  // namespace xmplayer
