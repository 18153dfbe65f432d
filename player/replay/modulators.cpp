// modulators.cpp — tone portamento, vibrato, tremolo, auto-vibrato and
// tremor: a channel's effect memories and phases into the per-tick offsets
// period_delta and volume_delta (and, for tone portamento, period). Writes
// only the channel it is given; reads the instrument's auto-vibrato fields.
// Phases: vibrato_pos / tremolo_pos signed 8-bit, -32..31 per cycle;
// auto_vibrato_pos 0..255 per cycle. Amplitudes 0..255 (vibrato, tremolo)
// and -64..64 (auto-vibrato); the sine shapes are kept per phase after
// their first computation (xm_pure_table.h), the others computed per call.
#include "replay/modulators.h"

#include <math.h>

#include "replay/effects.h"
#include "replay/pure_table.h"

namespace xmplayer {

namespace {

// EXACT: six-decimal pi as a double, not M_PI. With it the sine peaks at
// 255.99998.., so the amplitude tops out at 255 (an amplitude of 256 would
// give a vibrato of 120 instead of 116 at depth 15).
constexpr double WAVE_PI = 3.141592;
// EXACT: the auto-vibrato uses the same six decimals rounded to single
// precision (3.1415920257568359375), widened to double; its peak is 63.
constexpr double AUTO_VIBRATO_PI = static_cast<double>(3.141592f);

// Shape of a waveform index (0..3, the nibble of wave_control AND 3).
inline int32_t vibrato_shape(uint8_t wave_control) { return wave_control & 3; }
inline int32_t tremolo_shape(uint8_t wave_control) {
  const int32_t index = (wave_control >> 4) & 3;
  return index == 3 ? WAVE_SINE : index;  // tremolo waveform 3 is a sine
}

// The per-tick phase advance of vibrato and tremolo: signed 8-bit, wrapped
// into -32..31 for the speeds 0..15 that row processing stores.
inline int8_t advance_phase(int8_t position, uint8_t speed) {
  // EXACT: 8-bit wrap-around, then the signed test.
  int8_t next = static_cast<int8_t>(static_cast<uint8_t>(position) + speed);
  if (next > 31) next = static_cast<int8_t>(next - 64);
  return next;
}

}  // namespace

namespace {

// EXACT: 2 * p * pi is formed first, then scaled by 1/64; |sin| * 256
// truncated. The position's sign only picks the offset's sign later.
int32_t sine_amplitude(int32_t position) {
  const double angle = (2.0 * position * WAVE_PI) * (1.0 / 64.0);
  return static_cast<int32_t>(fabs(sin(angle)) * 256.0);
}

// EXACT: 2 * q * F first, then 1/256; sin * 64 truncated toward zero.
int32_t auto_vibrato_sine(int32_t q) {
  const double angle = (2.0 * q * AUTO_VIBRATO_PI) * (1.0 / 256.0);
  return static_cast<int32_t>(sin(angle) * 64.0);
}

// Phases -32..31 and 0..255 are what the replayer passes.
PureTable<-32, 31> sine_amplitudes;
PureTable<0, 255> auto_vibrato_sines;

}  // namespace

int32_t wave_amplitude(int32_t shape, int32_t position) {
  if (shape == WAVE_SINE) return sine_amplitudes.get(position, sine_amplitude);
  if (shape == WAVE_RAMP) {
    // p AND 31 in two's complement: p = -32 gives 255, p = -1 gives 7.
    const int32_t step = (position & 31) * 8;
    return position >= 0 ? step : 255 - step;
  }
  return 255;  // square
}

int32_t auto_vibrato_shape(int32_t type, int32_t q) {
  switch (type) {
    case 0: return auto_vibrato_sines.get(q, auto_vibrato_sine);
    case 1: return q > 127 ? -64 : 64;
    case 2:
      // EXACT: >> 1 rounds down on negatives (q = 1 gives -1). AND 255 is
      // the "mod 256" of a non-negative sum.
      return (128 - ((q + 128) & 255)) >> 1;
    case 3: return (128 - ((384 - q) & 255)) >> 1;
    default: return 0;  // types 4..255 add nothing
  }
}

void tone_portamento(Channel* channel) {
  const int32_t step = 4 * channel->porta_speed;
  if (channel->period < channel->porta_target) {
    channel->period += step;
    if (channel->period > channel->porta_target) channel->period = channel->porta_target;
  } else if (channel->period > channel->porta_target) {
    channel->period -= step;
    if (channel->period < channel->porta_target) channel->period = channel->porta_target;
  }
  channel->update_flags |= FREQ;
}

#if XM_FT2_READING
// FT2 keeps the direction chosen when the note was given and only tests
// for reaching the target on that side; the period is FT2's 16-bit one.
// EXACT: a shrinking period is compared as a signed 16-bit value, a growing
// one as an unsigned one, as FT2 compares them.
void ft2_tone_portamento(Channel* channel) {
  const int32_t step = 4 * channel->porta_speed;
  const int32_t target = channel->porta_target & 0xFFFF;
  switch (channel->ft2_porta_direction) {
    case FT2_PORTA_PERIOD_DOWN: {
      const int32_t period = (channel->period - step) & 0xFFFF;
      if (static_cast<int16_t>(period) <= static_cast<int16_t>(target)) {
        channel->period = target;
        channel->ft2_porta_direction = FT2_PORTA_PERIOD_UP;
      } else {
        channel->period = period;
      }
      break;
    }
    case FT2_PORTA_PERIOD_UP: {
      const int32_t period = (channel->period + step) & 0xFFFF;
      if (period >= target) {
        channel->period = target;
      } else {
        channel->period = period;
      }
      break;
    }
    default:  // FT2_PORTA_NONE: nothing to slide
      return;
  }
  channel->update_flags |= FREQ;
}
#endif

void vibrato_step(Channel* channel) {
  const int32_t p = channel->vibrato_pos;
  const int32_t a = wave_amplitude(vibrato_shape(channel->wave_control), p);
  // EXACT: the shift comes before the factor 4 (depth 15 peaks at 116).
  const int32_t d = ((a * channel->vibrato_depth) >> 7) * 4;
  channel->period_delta = p >= 0 ? -d : d;
  channel->update_flags |= FREQ;
}

#if XM_FT2_READING
namespace {

// FT2 reading: FT2's vibrato sine, one half cycle of 32 steps,
// 255 sin(pi i / 32) truncated; the position's sign picks the offset's
// sign as in the standard reading.
constexpr uint8_t FT2_SINE[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                                  255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

// FT2 reading: waveform amplitudes 0..255; ramp and square as the
// standard reading's.
int32_t ft2_wave_amplitude(int32_t shape, int32_t position) {
  if (shape == WAVE_SINE) return FT2_SINE[position & 31];
  return wave_amplitude(shape, position);
}

}  // namespace

void ft2_vibrato_step(const XmModule* module, Channel* channel) {
  const int32_t p = channel->vibrato_pos;
  const int32_t a = ft2_wave_amplitude(vibrato_shape(channel->wave_control), p);
  // FT2 scales by depth / 32 in one step: depth 15 peaks at 119 (the
  // standard reading's 116 drops the low two bits).
  const int32_t d = (a * channel->vibrato_depth) >> 5;
  // The first half cycle lowers the pitch in both frequency modes: FT2
  // adds d to the period there. A linear delta raises the pitch, an Amiga
  // delta adds to the period.
  const bool lower = p >= 0;
  if (module->song->flags & FLAG_LINEAR) {
    channel->period_delta = lower ? -d : d;
  } else {
    channel->period_delta = lower ? d : -d;
  }
  channel->ft2_period_hold = channel->period_delta;
  channel->update_flags |= FREQ;
}

void ft2_vibrato_row_start(Channel* channel, const Cell& cell, bool note_starts) {
  const auto is_vibrato = [](uint8_t effect) { return effect == FX_VIBRATO || effect == FX_VIBRATO_VOLSLIDE; };
  const uint8_t x = cell.param >> 4;
  // The fine slides set the pitch at tick 0; the other pitch effects on
  // their ticks (tick_effects.cpp).
  const bool fine_slide = (cell.effect == FX_EXTENDED && (x == EX_FINE_PORTA_UP || x == EX_FINE_PORTA_DOWN)) ||
                          (cell.effect == FX_EXTRA_FINE_PORTA && (x == 1 || x == 2));
  // An effect-column vibrato that stops gives the pitch back; a
  // volume-column one does not.
  const bool vibrato_ends = is_vibrato(channel->last_effect) && !is_vibrato(cell.effect);
  if (note_starts || fine_slide || vibrato_ends) channel->ft2_period_hold = 0;
}
#endif

void vibrato_advance(Channel* channel) {
  channel->vibrato_pos = advance_phase(channel->vibrato_pos, channel->vibrato_speed);
}

// The tremolo offset of amplitude `a` (0..255) at phase `p` (-32..31: the
// negative half lowers the volume), bounded so that volume + volume_delta
// stays within 0..64.
static void set_tremolo_delta(Channel* channel, int32_t p, int32_t a) {
  int32_t d = (a * channel->tremolo_depth) >> 6;
  if (p >= 0) {
    if (channel->volume + d > 64) d = 64 - channel->volume;
    channel->volume_delta = d;
  } else {
    if (channel->volume - d < 0) d = channel->volume;
    channel->volume_delta = -d;
  }
}

void tremolo_step(Channel* channel) {
  const int32_t p = channel->tremolo_pos;
  const int32_t a = wave_amplitude(tremolo_shape(channel->wave_control), p);
  set_tremolo_delta(channel, p, a);
  channel->tremolo_pos = advance_phase(channel->tremolo_pos, channel->tremolo_speed);
  channel->update_flags |= VOLUME;
}

#if XM_FT2_READING
void ft2_tremolo_step(Channel* channel) {
  const int32_t p = channel->tremolo_pos;
  const int32_t index = (channel->wave_control >> 4) & 3;
  int32_t a = 255;  // square, and waveform 3 too
  if (index == 0) {
    a = FT2_SINE[p & 31];
  } else if (index == 1) {
    // FT2's ramp takes its direction from the vibrato's phase, not the
    // tremolo's: inverted while the vibrato is in its second half.
    const int32_t step = (p & 31) * 8;
    a = channel->vibrato_pos >= 0 ? step : 255 - step;
  }
  set_tremolo_delta(channel, p, a);
  channel->ft2_tremolo_hold = channel->volume_delta;
  channel->tremolo_pos = advance_phase(channel->tremolo_pos, channel->tremolo_speed);
  channel->update_flags |= VOLUME;
}

int32_t ft2_tremolo_row_start(Channel* channel, const Cell& cell) {
  // An instrument number, a set volume or a fine slide gives the voice the
  // channel's own volume.
  const uint8_t v = cell.volume;
  const bool sets_volume = cell.instrument != 0 || (v >= 0x10 && v <= 0x50) || (v >= 0x80 && v <= 0x9F);
  if (channel->last_effect == FX_TREMOLO && cell.effect == FX_TREMOLO && !sets_volume) {
    return channel->ft2_tremolo_hold;
  }
  channel->ft2_tremolo_hold = 0;
  return 0;
}
#endif

void auto_vibrato(Channel* channel, const Instrument* instrument) {
  const int32_t sweep = instrument->vibrato_sweep;
  int32_t s = auto_vibrato_shape(instrument->vibrato_type, channel->auto_vibrato_pos) * instrument->vibrato_depth;
  // EXACT: the sweep division truncates toward zero, and uses the sweep
  // position before this call's increment (0 on the first tick of a note);
  // the shift below then rounds a negative result down.
  if (sweep != 0) s = (s * channel->auto_vibrato_sweep_pos) / sweep;
  channel->period_delta += s >> 6;

  channel->auto_vibrato_sweep_pos += 1;
  if (channel->auto_vibrato_sweep_pos > sweep) channel->auto_vibrato_sweep_pos = sweep;
  channel->auto_vibrato_pos += instrument->vibrato_rate;
  if (channel->auto_vibrato_pos > 255) channel->auto_vibrato_pos -= 256;
  channel->update_flags |= FREQ;  // whatever the type, depth or rate
}

#if XM_FT2_READING
void ft2_auto_vibrato(Channel* channel, const Instrument* instrument) {
  const int32_t sweep = instrument->vibrato_sweep;
  const int32_t depth = instrument->vibrato_depth;
  // FT2 grows the amplitude in 8.8 fixed point by (depth << 8) / sweep per
  // tick, before using it, and ends the sweep once the amplitude is above
  // the depth (then exactly depth << 8). auto_vibrato_sweep_pos counts the
  // steps taken. A key-off halts the sweep; one that comes before the end
  // leaves a single step's amplitude.
  int32_t amplitude = depth << 8;
  if (sweep != 0) {
    const int32_t step = (depth << 8) / sweep;
    const auto done = [&](int32_t steps) { return ((steps * step) >> 8) > depth; };
    if (!done(channel->auto_vibrato_sweep_pos)) {
      if (channel->key_off) {
        channel->auto_vibrato_sweep_pos = 1;
      } else {
        channel->auto_vibrato_sweep_pos += 1;
      }
    }
    if (!done(channel->auto_vibrato_sweep_pos)) amplitude = channel->auto_vibrato_sweep_pos * step;
  }
  // The phase, too, advances before it is used.
  channel->auto_vibrato_pos = (channel->auto_vibrato_pos + instrument->vibrato_rate) & 255;
  // EXACT: the shift rounds a negative result down.
  channel->period_delta += (auto_vibrato_shape(instrument->vibrato_type, channel->auto_vibrato_pos) * amplitude) >> 14;
  channel->update_flags |= FREQ;
}
#endif

void tremor_step(Channel* channel) {
  // With on and off both 0 (no Txy yet), the counter is always >= on: silent.
  if (channel->tremor_counter >= channel->tremor_on) channel->volume_delta = -channel->volume;
  channel->tremor_counter = static_cast<uint8_t>(channel->tremor_counter + 1);
  if (channel->tremor_counter >= channel->tremor_on + channel->tremor_off) {
    channel->tremor_counter = 0;
  }
  channel->update_flags |= VOLUME;
}

#if XM_FT2_READING
void ft2_tremor_step(Channel* channel) {
  // The phase ends when the counter is already 0: it flips, and the
  // counter starts again at the new phase's nibble, so a phase lasts
  // nibble + 1 ticks. The first tick after a reset starts the "on" phase.
  if (channel->tremor_counter == 0) {
    channel->ft2_tremor_sounding ^= 1;
    const int32_t ticks = channel->ft2_tremor_sounding ? channel->tremor_on : channel->tremor_off;
    channel->tremor_counter = static_cast<uint8_t>(clamp_min(ticks - 1, 0));
  } else {
    channel->tremor_counter = static_cast<uint8_t>(channel->tremor_counter - 1);
  }
  channel->ft2_tremor_muted = channel->ft2_tremor_sounding ? 0 : 1;
  channel->update_flags |= VOLUME;
}

void ft2_tremor_apply(Channel* channel) {
  if (!channel->ft2_tremor_muted) return;
  channel->volume_delta = -channel->volume;
  channel->update_flags |= VOLUME;
}
#endif

}  // namespace xmplayer
