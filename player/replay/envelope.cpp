// envelope.cpp — the volume and panning envelopes (one stepping routine
// for both), the volume envelope's positioning (Lxx) and the fadeout after a
// key off. Writes only the envelope state (or channel) it is given; reads
// the instrument's points, never past the stored ones.
// Formats: envelope value and slope 16.16 fixed point (signed 32-bit), level
// = the value's signed high 16 bits (0..64 for well-formed points),
// fadeout_volume 0..65536.
#include "replay/envelope.h"

namespace xmplayer {

namespace {

// SAFETY: the point count comes from the file unchecked (the loader stops
// at 12, but nothing in the format promises it); never index past the
// instrument's arrays.
inline int32_t stored_points(uint8_t count) { return count < ENVELOPE_POINTS ? count : ENVELOPE_POINTS; }

// A point value as 16.16. EXACT: computed as the 32-bit pattern value << 16
// (unsigned, so a malformed value of 32768 or more wraps into the sign bit
// instead of overflowing); well-formed values 0..64 are unaffected.
inline int32_t to_fixed(uint16_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value) << 16); }

// Slope of the segment a -> b per tick, 16.16, truncated toward zero.
// EXACT: (vb - va) * 65536 as a 32-bit product, then the signed division.
// SAFETY: a segment whose end tick is not after its start tick gives 0. For
// equal ticks that is the rule itself. For decreasing ticks (a malformed
// file) the tick counter, already past the end tick, would never meet it,
// and the value would run on by the slope without bound (and overflow);
// instead the envelope holds the segment's start value, exactly as a
// segment of equal ticks does.
inline int32_t segment_slope(const EnvelopePoint& a, const EnvelopePoint& b) {
  const int32_t ticks = static_cast<int32_t>(b.tick) - static_cast<int32_t>(a.tick);
  if (ticks <= 0) return 0;
  const int32_t rise =
      static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(b.value) - static_cast<int32_t>(a.value)) << 16);
  return rise / ticks;  // ticks >= 1: no INT32_MIN / -1
}

// Wrapping 32-bit addition: the value and the tick counter of an envelope
// that never stops (a hold at equal ticks) grow for as long as the note
// plays; wrapping is defined where signed overflow is not.
inline int32_t add_wrapping(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

void envelope_step(EnvelopeState& state, const EnvelopeView& envelope, bool key_off, const Ft2EnvelopeRules& ft2) {
  const EnvelopePoint* const points = envelope.points;
  const int32_t n = stored_points(envelope.count);
  int32_t i = state.point;
  if (i >= 0 && i < n) {
    if (points[i].tick != state.tick) {
      if (i == 0) {
        // Before the first point (one placed after tick 0: the counter has
        // not reached it yet). The level shows the first point's value; the
        // 16.16 value left from the previous note would otherwise sound.
        state.value = to_fixed(points[0].value);
      } else {
        state.value = add_wrapping(state.value, state.slope);
      }
    } else {
      // The counter has reached point i. The loop test comes first: a loop
      // ending on the last point never stops, and a sustain point that is
      // the loop end is passed over while the loop is on.
      // SAFETY: a loop start beyond the stored points is ignored (the loop
      // is treated as off) rather than followed out of the array.
      const bool released_at_sustain = (envelope.flags & ENV_SUSTAIN) && i == envelope.sustain && key_off;
      if ((envelope.flags & ENV_LOOP) && i == envelope.loop_end && envelope.loop_start < n &&
          !(ft2.release_leaves_loop && released_at_sustain)) {
        i = envelope.loop_start;
        state.point = i;
        state.tick = points[i].tick;
      }
      const EnvelopePoint& a = points[i];
      if (i == n - 1) {  // the last point: tested before points[i + 1] is read
        state.level = a.value;
        state.stopped = 1;
        return;
      }
      if ((envelope.flags & ENV_SUSTAIN) && i == envelope.sustain && !key_off) {
        // Hold: neither the point nor the counter moves until key off.
        state.level = a.value;
        if (ft2.sustain_holds_for_good) state.stopped = 1;
        return;
      }
      state.slope = segment_slope(a, points[i + 1]);
      state.value = to_fixed(a.value);
      state.point = i + 1;
    }
  }
  // EXACT: the signed high 16 bits (arithmetic shift).
  state.level = state.value >> 16;
  state.tick = add_wrapping(state.tick, 1);
}

void volume_envelope_step(const XmModule* module, Channel* channel, const Instrument* instrument) {
  Ft2EnvelopeRules rules;
  rules.release_leaves_loop = ft2_reading(module);
  envelope_step(channel->volume_env, volume_envelope_of(*instrument), channel->key_off != 0, rules);
  channel->update_flags |= VOLUME;
}

void panning_envelope_step(const XmModule* module, Channel* channel, const Instrument* instrument) {
  // FT2 reading: FT2's panning envelope, once on its sustain point, stays
  // there whatever follows; only a key off on the very tick it arrives lets
  // it run on.
  Ft2EnvelopeRules rules;
  rules.release_leaves_loop = ft2_reading(module);
  rules.sustain_holds_for_good = ft2_reading(module);
  envelope_step(channel->panning_env, panning_envelope_of(*instrument), channel->key_off != 0, rules);
  channel->update_flags |= PAN;
}

void envelope_set_position(EnvelopeState& state, const EnvelopeView& envelope, int32_t target) {
  if ((envelope.flags & ENV_ON) == 0) return;
  const int32_t n = stored_points(envelope.count);
  // SAFETY: an envelope switched on without points (the loader switches
  // those off) has no last point to stop at; leave it as it is.
  if (n == 0) return;
  const EnvelopePoint* const points = envelope.points;

  // The segment j -> j + 1 that holds the target; n - 1 past the last point.
  int32_t j = 0;
  while (j < n - 1 && target > points[j + 1].tick) ++j;
  state.point = j;

  if (j >= n - 1) {
    // Past the last point: its value, stopped. Counter, value and slope
    // keep what they held.
    state.level = points[n - 1].value;
    state.stopped = 1;
    return;
  }
  const EnvelopePoint& a = points[j];
  state.stopped = 0;
  state.tick = target;
  state.slope = segment_slope(a, points[j + 1]);
  // EXACT: (target - ta) * slope + va * 65536 in 32 bits (the 64-bit product
  // is taken back to 32 bits, which only a malformed envelope can exceed).
  const int64_t offset = static_cast<int64_t>(target - a.tick) * state.slope;
  state.value = add_wrapping(static_cast<int32_t>(static_cast<uint32_t>(offset)), to_fixed(a.value));
  state.level = state.value >> 16;
  state.point = j + 1;
}

void fadeout_step(Channel* channel, const Instrument* instrument) {
  if (channel->key_off == 0) return;
  channel->fadeout_volume -= instrument->fadeout;
  if (channel->fadeout_volume < 0) channel->fadeout_volume = 0;
  channel->update_flags |= VOLUME;
}

}  // namespace xmplayer
