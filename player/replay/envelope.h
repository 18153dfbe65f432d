// envelope.h — volume and panning envelopes and the fadeout.
#pragma once
#include "song/records.h"
#include "replay/channel.h"
#include "replay/player.h"

namespace xmplayer {

// One of an instrument's envelopes (volume or panning) as the stepping
// reads it; borrowed from the instrument, which must outlive it.
struct EnvelopeView {
  const EnvelopePoint* points;  // ENVELOPE_POINTS stored
  uint8_t count;                // as the file gives it; only the stored points are read
  uint8_t sustain;              // point indices
  uint8_t loop_start;
  uint8_t loop_end;
  uint8_t flags;  // ENV_ON, ENV_SUSTAIN, ENV_LOOP
};

inline EnvelopeView volume_envelope_of(const Instrument& instrument) {
  return {instrument.volume_envelope,       instrument.volume_env_points,   instrument.volume_env_sustain,
          instrument.volume_env_loop_start, instrument.volume_env_loop_end, instrument.volume_env_flags};
}

inline EnvelopeView panning_envelope_of(const Instrument& instrument) {
  return {instrument.panning_envelope,       instrument.panning_env_points,   instrument.panning_env_sustain,
          instrument.panning_env_loop_start, instrument.panning_env_loop_end, instrument.panning_env_flags};
}

// FT2 reading: where FT2's envelopes part from the standard stepping.
struct Ft2EnvelopeRules {
  // A loop whose end is the sustain point is left there once the note is
  // released: the envelope runs on past the loop end.
  bool release_leaves_loop = false;
  // A sustain point reached before the key off holds for good (the key off
  // does not release it): FT2's panning envelope.
  bool sustain_holds_for_good = false;
};

// One tick of `state` along `envelope`; `key_off`: the note is released
// (a sustain point holds only until then). The caller tests ENV_ON and
// `stopped` first.
void envelope_step(EnvelopeState& state, const EnvelopeView& envelope, bool key_off, const Ft2EnvelopeRules& ft2 = {});

// One step of the channel's volume (panning) envelope, by the module's
// reading; raises VOLUME (PAN).
void volume_envelope_step(const XmModule* module, Channel* channel, const Instrument* instrument);
void panning_envelope_step(const XmModule* module, Channel* channel, const Instrument* instrument);

// Lxx: places `state` at `target` ticks along `envelope`; nothing unless
// the envelope is on.
void envelope_set_position(EnvelopeState& state, const EnvelopeView& envelope, int32_t target);

// While key_off: fadeout_volume -= instrument fadeout (not below 0), raise VOLUME.
void fadeout_step(Channel* channel, const Instrument* instrument);

}  // namespace xmplayer
