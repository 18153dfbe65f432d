// xm_envelope.cpp — the volume and panning envelopes (one stepping routine
// for both), the volume envelope's positioning (Lxx) and the fadeout after a
// key off. Writes only the channel it is given; reads the instrument's
// points, which it never reads past the stored ones.
// Formats: envelope value and slope 16.16 fixed point (signed 32-bit), level
// = the value's signed high 16 bits (0..64 for well-formed points),
// fadeout_volume 0..65536.
#include "replay/xm_envelope.h"

namespace {

// SAFETY: the point count comes from the file unchecked (the loader stops
// at 12, but nothing in the format promises it); never index past the
// instrument's arrays.
inline int32_t stored_points(uint8_t count) { return count < XM_ENVELOPE_POINTS ? count : XM_ENVELOPE_POINTS; }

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
inline int32_t segment_slope(const XmEnvelopePoint& a, const XmEnvelopePoint& b) {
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

void xm_envelope_step(XmChannel* channel, int32_t* point, int32_t* tick, uint8_t flags, uint8_t count,
                      const XmEnvelopePoint* points, uint8_t loop_end, uint8_t loop_start, uint8_t sustain,
                      int32_t* level, int32_t* value, uint8_t* stopped, int32_t* slope, uint8_t flag) {
  const int32_t n = stored_points(count);
  int32_t i = *point;
  if (i >= 0 && i < n) {
    if (points[i].tick != *tick) {
      if (i == 0) {
        // Before the first point (one placed after tick 0: the counter has
        // not reached it yet). The level shows the first point's value; the
        // 16.16 value left from the previous note would otherwise sound.
        *value = to_fixed(points[0].value);
      } else {
        *value = add_wrapping(*value, *slope);
      }
    } else {
      // The counter has reached point i. The loop test comes first: a loop
      // ending on the last point never stops, and a sustain point that is
      // the loop end is passed over while the loop is on.
      // SAFETY: a loop start beyond the stored points is ignored (the loop
      // is treated as off) rather than followed out of the array.
      if ((flags & XM_ENV_LOOP) && i == loop_end && loop_start < n) {
        i = loop_start;
        *point = i;
        *tick = points[i].tick;
      }
      const XmEnvelopePoint& a = points[i];
      if (i == n - 1) {  // the last point: tested before points[i + 1] is read
        *level = a.value;
        *stopped = 1;
        channel->update_flags |= flag;
        return;
      }
      if ((flags & XM_ENV_SUSTAIN) && i == sustain && channel->key_off == 0) {
        // Hold: neither the point nor the counter moves until key off.
        *level = a.value;
        channel->update_flags |= flag;
        return;
      }
      *slope = segment_slope(a, points[i + 1]);
      *value = to_fixed(a.value);
      *point = i + 1;
    }
  }
  // EXACT: the signed high 16 bits (arithmetic shift).
  *level = *value >> 16;
  *tick = add_wrapping(*tick, 1);
  channel->update_flags |= flag;
}

void xm_volume_envelope_step(XmChannel* channel, const XmInstrument* instrument) {
  xm_envelope_step(channel, &channel->vol_env_point, &channel->vol_env_tick, instrument->volume_env_flags,
                   instrument->volume_env_points, instrument->volume_envelope, instrument->volume_env_loop_end,
                   instrument->volume_env_loop_start, instrument->volume_env_sustain, &channel->vol_env_level,
                   &channel->vol_env_value, &channel->vol_env_stopped, &channel->vol_env_slope, VOLUME);
}

void xm_panning_envelope_step(XmChannel* channel, const XmInstrument* instrument) {
  xm_envelope_step(channel, &channel->pan_env_point, &channel->pan_env_tick, instrument->panning_env_flags,
                   instrument->panning_env_points, instrument->panning_envelope, instrument->panning_env_loop_end,
                   instrument->panning_env_loop_start, instrument->panning_env_sustain, &channel->pan_env_level,
                   &channel->pan_env_value, &channel->pan_env_stopped, &channel->pan_env_slope, PAN);
}

void xm_envelope_set_position(XmChannel* channel, const XmInstrument* instrument, int32_t target) {
  if ((instrument->volume_env_flags & XM_ENV_ON) == 0) return;
  const int32_t n = stored_points(instrument->volume_env_points);
  // SAFETY: an envelope switched on without points (the loader switches
  // those off) has no last point to stop at; leave it as it is.
  if (n == 0) return;
  const XmEnvelopePoint* points = instrument->volume_envelope;

  // The segment j -> j + 1 that holds the target; n - 1 past the last point.
  int32_t j = 0;
  while (j < n - 1 && target > points[j + 1].tick) ++j;
  channel->vol_env_point = j;

  if (j >= n - 1) {
    // Past the last point: its value, stopped. Counter, value and slope
    // keep what they held.
    channel->vol_env_level = points[n - 1].value;
    channel->vol_env_stopped = 1;
    return;
  }
  const XmEnvelopePoint& a = points[j];
  channel->vol_env_stopped = 0;
  channel->vol_env_tick = target;
  channel->vol_env_slope = segment_slope(a, points[j + 1]);
  // EXACT: (target - ta) * slope + va * 65536 in 32 bits (the 64-bit product
  // is taken back to 32 bits, which only a malformed envelope can exceed).
  const int64_t offset = static_cast<int64_t>(target - a.tick) * channel->vol_env_slope;
  channel->vol_env_value = add_wrapping(static_cast<int32_t>(static_cast<uint32_t>(offset)), to_fixed(a.value));
  channel->vol_env_level = channel->vol_env_value >> 16;
  channel->vol_env_point = j + 1;
}

void xm_fadeout_step(XmChannel* channel, const XmInstrument* instrument) {
  if (channel->key_off == 0) return;
  channel->fadeout_volume -= instrument->fadeout;
  if (channel->fadeout_volume < 0) channel->fadeout_volume = 0;
  channel->update_flags |= VOLUME;
}
