// tick_effects.cpp — the per-tick effects, for every tick of a row but
// tick 0: envelope and fadeout steps, the volume column's continuous
// commands, the effect column's slides, portamentos, vibrato, tremolo,
// arpeggio, retriggers, note cut and note delay. Reads only the volume byte,
// effect and parameter of the row's cells (never note or instrument); writes
// the channel table and the module's global_volume, voices only through
// update_voice. Units as in row processing: periods in the module's
// frequency mode, volumes 0..64, panning 0..255.
#include "replay/tick_effects.h"

#include "replay/channel.h"
#include "replay/effects.h"
#include "replay/envelope.h"
#include "replay/modulators.h"
#include "replay/pitch.h"
#include "replay/row.h"
#include "replay/voice_update.h"

namespace xmplayer {

namespace {

void ft2_glissando(const XmModule* module, Channel* channel, const Sample* sample);

// Portamento up stops here, in both frequency modes.
constexpr int32_t PORTA_UP_FLOOR = 56;

// The slides with a memory of two nibbles (Axy, 5xy, 6xy, Hxy, Pxy): up by
// the high nibble, at most to `max`, else down by the low one, at least to 0.
// With both nibbles set only the upward slide acts.
int32_t nibble_slide(int32_t value, uint8_t memory, int32_t max) {
  if (memory >> 4) return clamp_max(value + (memory >> 4), max);
  if (memory & 0x0F) return clamp_min(value - (memory & 0x0F), 0);
  return value;
}

// Axy, 5xy, 6xy. VOLUME is raised also with an empty memory.
void volume_slide(Channel* channel) {
  channel->volume = nibble_slide(channel->volume, channel->volume_slide_memory, 64);
  channel->ft2_tremor_muted = 0;
  channel->update_flags |= VOLUME;
}

// Tone portamento (3xx, 5xy, Mx) on a tick after the first.
void slide_to_target(const XmModule* module, Channel* channel) {
  if (ft2_reading(module)) {
    ft2_tone_portamento(channel);
  } else {
    tone_portamento(channel);
  }
}

// FT2 reading: the volume column's pan slide left (Dx) on a byte. FT2
// subtracts by adding the two's complement and takes a missing carry for
// an underflow: the panning stops at 0, and D0, whose complement 0 gives no
// carry, sets 0 outright.
int32_t ft2_volume_column_pan_left(int32_t panning, int32_t v) {
  if (v == 0 || panning < v) return 0;
  return panning - v;
}

void volume_column(const XmModule* module, Channel* channel, const Sample* sample, uint8_t byte) {
  const int32_t v = byte & 0x0F;
  switch (byte >> 4) {
    case 0x6:
      channel->volume = clamp_min(channel->volume - v, 0);
      channel->ft2_tremor_muted = 0;
      channel->update_flags |= VOLUME;
      break;
    case 0x7:
      channel->volume = clamp_max(channel->volume + v, 64);
      channel->ft2_tremor_muted = 0;
      channel->update_flags |= VOLUME;
      break;
    case 0xB:
      if (ft2_reading(module)) {
        // FT2 sets the depth at tick 0 only, so a nonzero depth of a 4xy
        // or 6xy beside it (set after it) stays.
        ft2_vibrato_step(module, channel);
      } else {
        channel->vibrato_depth = static_cast<uint8_t>(v);
        vibrato_step(channel);
      }
      vibrato_advance(channel);
      break;
    case 0xD:
      if (ft2_reading(module)) {
        channel->panning = ft2_volume_column_pan_left(channel->panning, v);
      } else {
        channel->panning -= v;  // no lower bound, unlike Pxy
      }
      channel->update_flags |= PAN;
      break;
    case 0xE:
      if (ft2_reading(module)) {
        channel->panning = clamp_max(channel->panning + v, 255);  // FT2 keeps a byte
      } else {
        channel->panning += v;  // no upper bound, unlike Pxy
      }
      channel->update_flags |= PAN;
      break;
    case 0xF:
      slide_to_target(module, channel);
      ft2_glissando(module, channel, sample);
      break;
    default:  // set volume, fine slides, vibrato speed, set panning: tick 0 only
      break;
  }
}

// FT2 reading: which of the arpeggio's three notes a tick plays (0 the
// base note, 1 the high nibble's, 2 the low nibble's). FT2 counts the ticks
// of a row down, speed - t for the row's tick t (a pattern delay's
// repetition counts from its own first tick), and reads that count in a
// 16-entry table 0, 1, 2, 0, 1, 2, ... (count mod 3). Above 16 ticks per
// row the count runs past the table's end into the bytes that follow, the
// vibrato sine's: its first byte, 0, plays the base note (count 16), and
// every later one is neither 0 nor 1 and plays the low nibble's note.
int32_t ft2_arpeggio_step(const XmModule* module) {
  const int32_t speed = module->clock.speed;
  const int32_t count = speed > 0 ? speed - module->clock.tick % speed : 0;
  if (count < 16) return count % 3;
  return count == 16 ? 0 : 2;
}

// FT2 reading: the highest pitch an arpeggio tick reaches: 0-based note 95
// (B-7) at the highest of FT2's sixteen finetune steps (finetune 127 with
// its low three bits dropped), just below C-8. The limit is on the pitch,
// not on the note: note 96 with a finetune under -8 lies below it and
// plays as it is; anything higher plays this.
constexpr int32_t FT2_ARPEGGIO_TOP_NOTE = 95;
constexpr int32_t FT2_ARPEGGIO_TOP_FINETUNE = 120;

// Rounds a quotient toward minus infinity (the divisor positive).
inline int32_t floor_div(int32_t value, int32_t divisor) {
  const int32_t q = value / divisor;
  return (value % divisor != 0 && value < 0) ? q - 1 : q;
}

// FT2 reading: the note of the sample's finetune nearest to `period`,
// 0..FT2_ARPEGGIO_TOP_NOTE + 1 (a period beyond either end takes the end;
// the note above the top stands for every higher pitch). A period exactly
// between two notes takes the lower note.
int32_t ft2_nearest_note(const XmModule* module, int32_t period, int32_t finetune) {
  constexpr int32_t highest = FT2_ARPEGGIO_TOP_NOTE + 1;
  if (module->song->flags & FLAG_LINEAR) {
    // 64 units per semitone; + 31 sends the midpoint down to the lower note.
    const int32_t n = floor_div(linear_period(0, finetune) - period + 31, 64);
    return clamp_max(clamp_min(n, 0), highest);
  }
  // Amiga periods fall with the note: the first note at or above the
  // pitch, then the closer of it and the note below (the lower on a tie).
  int32_t lo = 0;
  int32_t hi = highest;
  if (amiga_period(hi, finetune) > period) return hi;
  while (lo < hi) {
    const int32_t mid = (lo + hi) / 2;
    if (amiga_period(mid, finetune) <= period) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  if (lo > 0 && amiga_period(lo - 1, finetune) - period <= period - amiga_period(lo, finetune)) return lo - 1;
  return lo;
}

// FT2 reading: the period an arpeggio tick plays, `offset` semitones above
// the channel's pitch. FT2 does not add the interval to the pitch itself:
// it snaps the current period (where a portamento may have left it) to the
// nearest note of the sample's finetune, adds the interval to that note and
// plays the note's period, so an interval of 0 still snaps. Above the top
// pitch (FT2_ARPEGGIO_TOP_NOTE at FT2_ARPEGGIO_TOP_FINETUNE) it plays the
// top pitch, although the base note itself may be higher.
int32_t ft2_arpeggio_period(const XmModule* module, int32_t period, int32_t finetune, int32_t offset) {
  const bool linear = (module->song->flags & FLAG_LINEAR) != 0;
  // At most 96 + 15: within what both period functions take.
  const int32_t note = ft2_nearest_note(module, period, finetune) + offset;
  const int32_t top = linear ? linear_period(FT2_ARPEGGIO_TOP_NOTE, FT2_ARPEGGIO_TOP_FINETUNE)
                             : amiga_period(FT2_ARPEGGIO_TOP_NOTE, FT2_ARPEGGIO_TOP_FINETUNE);
  const int32_t result = linear ? linear_period(static_cast<uint8_t>(note), finetune) : amiga_period(note, finetune);
  return clamp_min(result, top);
}

// FT2 reading: with glissando on (E31), the voice hears a tone
// portamento's period (channel->period, where tone_portamento left it)
// rounded to the nearest note of the sample's finetune, as the arpeggio
// rounds it; the portamento itself glides on unrounded.
void ft2_glissando(const XmModule* module, Channel* channel, const Sample* sample) {
  if (!ft2_reading(module) || !channel->ft2_glissando) return;
  const int32_t finetune = module->finetunes[sample->own_index];
  const int32_t target = ft2_arpeggio_period(module, channel->period, finetune, 0);
  channel->period_delta = (module->song->flags & FLAG_LINEAR) ? channel->period - target : target - channel->period;
  // The rounded pitch stays with the voice into the next row's tick 0.
  channel->ft2_period_hold = channel->period_delta;
}

void arpeggio(const XmModule* module, Channel* channel, const Sample* sample, uint8_t param) {
  if (param == 0) return;
  int32_t offset;
  switch (ft2_reading(module) ? ft2_arpeggio_step(module) : module->clock.tick % 3) {
    case 1: offset = param >> 4; break;
    case 2: offset = param & 0x0F; break;
    default:
      // The base note: a delta set earlier in this tick (volume-column
      // vibrato) stays. FT2 sets the pitch on every arpeggio tick, the base
      // note's included, so that delta and a held pitch offset go.
      if (ft2_reading(module)) channel->period_delta = 0;
      channel->update_flags |= FREQ;
      return;
  }
  if (ft2_reading(module)) {
    // The channel's finetune, as its note set it (low bits dropped, E5x).
    const int32_t finetune = channel_finetune(module, channel, sample);
    const int32_t target = ft2_arpeggio_period(module, channel->period, finetune, offset);
    // A linear delta raises the pitch (the frequency reads period - delta),
    // an Amiga delta adds to the period.
    channel->period_delta = (module->song->flags & FLAG_LINEAR) ? channel->period - target : target - channel->period;
  } else if (module->song->flags & FLAG_LINEAR) {
    channel->period_delta = offset * 64;
  } else {
    // EXACT: the difference of two rounded Amiga periods, not a period of
    // its own; negative, so period + delta is the higher note.
    const int32_t note = channel->real_note;
    const int32_t finetune = channel_finetune(module, channel, sample);
    channel->period_delta = amiga_period(note + offset, finetune) - amiga_period(note, finetune);
  }
  channel->update_flags |= FREQ;
}

// The note that EDy held back at tick 0, started at tick y.
void delayed_trigger(const XmModule* module, Channel* channel, const Sample* sample, uint8_t volume_byte) {
  channel_instrument_reset(channel, sample);
  channel->period = channel->note_period;
  channel->update_flags |= FREQ;
  if (volume_byte != 0) row_volume_column(module, channel, volume_byte);
  channel->update_flags |= TRIGGER;
}

void extended_effect(const XmModule* module, Channel* channel, const Sample* sample, const Cell& cell) {
  const uint8_t y = cell.param & 0x0F;
  switch (cell.param >> 4) {
    case EX_RETRIGGER:
      // The sample restarts; volume, envelopes and fadeout are not reset.
      if (y != 0 && module->clock.tick % y == 0) channel->update_flags |= FREQ | VOLUME | TRIGGER;
      break;
    case EX_NOTE_CUT:
      if (module->clock.tick == y) {
        channel->volume = 0;
        channel->update_flags |= VOLUME;
      }
      break;
    case EX_NOTE_DELAY:
      if (ft2_reading(module)) {
        // FT2 counts the delay within each pass of a row that EEx repeats,
        // against the speed alone: EDy at or above the speed never plays,
        // and on the other ticks the voice hears the old note's commands.
        const int32_t speed = module->clock.speed;
        if (y != 0 && speed > 0 && module->clock.tick % speed == y) ft2_delayed_note(module, channel, cell);
        break;
      }
      if (module->clock.tick == y) {
        delayed_trigger(module, channel, sample, cell.volume);
      } else {
        // Before and after the delayed note the voice hears only the
        // frequency update that the auto-vibrato step raises again.
        channel->update_flags &= static_cast<uint8_t>(~(FREQ | VOLUME | PAN | TRIGGER));
      }
      break;
    default:  // every other sub-command acts at tick 0 only
      break;
  }
}

// Rxy's retrigger: the volume step of x, then the sample restarts.
void multi_retrig_fire(Channel* channel) {
  if (channel->retrig_volume_op == 0) {
    channel->update_flags |= TRIGGER;
    return;
  }
  const int32_t v = channel->volume;
  int32_t result = v;
  switch (channel->retrig_volume_op) {
    case 1: result = v - 1; break;
    case 2: result = v - 2; break;
    case 3: result = v - 4; break;
    case 4: result = v - 8; break;
    case 5: result = v - 16; break;
    case 6: result = 2 * v / 3; break;
    case 7: result = v / 2; break;
    case 8: result = v; break;
    case 9: result = v + 1; break;
    case 10: result = v + 2; break;
    case 11: result = v + 4; break;
    case 12: result = v + 8; break;
    case 13: result = v + 16; break;
    case 14: result = 3 * v / 2; break;
    case 15: result = 2 * v; break;
    default: break;
  }
  // The upper bound first, then the lower one.
  channel->volume = clamp_min(clamp_max(result, 64), 0);
  channel->update_flags |= VOLUME | TRIGGER;
}

void multi_retrig(const XmModule* module, Channel* channel) {
  const uint8_t n = channel->retrig_interval;
  if (n == 0 || module->clock.tick % n != 0) return;
  multi_retrig_fire(channel);
}

// A vibrato step of the effect column on a tick.
void vibrato_tick(const XmModule* module, Channel* channel, const Cell& cell) {
  if (!ft2_reading(module)) {
    vibrato_step(channel);
  } else if ((cell.volume >> 4) != 0xB) {
    ft2_vibrato_step(module, channel);
  }
  // else FT2 with a volume-column vibrato beside it: the voice hears that
  // step, taken before this one's advance, and the phase advances twice.
  vibrato_advance(channel);
}

// FT2 reading: an effect that sets the pitch afresh on its ticks (an
// arpeggio, the pitch slides), so that a held pitch offset goes.
bool ft2_sets_pitch(const Cell& cell) {
  switch (cell.effect) {
    case FX_ARPEGGIO: return cell.param != 0;
    case FX_PORTA_UP:
    case FX_PORTA_DOWN:
    case FX_TONE_PORTA:
    case FX_TONE_PORTA_VOLSLIDE: return true;
    default: return false;
  }
}

void effect_column(XmModule* module, Channel* channel, const Sample* sample, const Cell& cell) {
  if (ft2_reading(module) && ft2_sets_pitch(cell)) channel->ft2_period_hold = 0;
  switch (cell.effect) {
    case FX_ARPEGGIO: arpeggio(module, channel, sample, cell.param); break;
    case FX_PORTA_UP:
      channel->period_delta = 0;
      if (ft2_reading(module)) {
        channel->period = ft2_period_up(channel->period, 4 * channel->porta_up_memory);
      } else {
        channel->period -= 4 * channel->porta_up_memory;
        if (channel->period < PORTA_UP_FLOOR) channel->period = PORTA_UP_FLOOR;
      }
      channel->update_flags |= FREQ;
      break;
    case FX_PORTA_DOWN:
      channel->period_delta = 0;
      if (ft2_reading(module)) {
        channel->period = ft2_period_down(channel->period, 4 * channel->porta_down_memory);
      } else {
        channel->period += 4 * channel->porta_down_memory;  // no upper bound
      }
      channel->update_flags |= FREQ;
      break;
    case FX_TONE_PORTA:
      channel->period_delta = 0;
      slide_to_target(module, channel);
      ft2_glissando(module, channel, sample);
      break;
    case FX_VIBRATO: vibrato_tick(module, channel, cell); break;
    case FX_TONE_PORTA_VOLSLIDE:
      channel->period_delta = 0;
      slide_to_target(module, channel);
      ft2_glissando(module, channel, sample);
      volume_slide(channel);
      break;
    case FX_VIBRATO_VOLSLIDE:
      vibrato_tick(module, channel, cell);
      volume_slide(channel);
      break;
    case FX_TREMOLO:
      // Advances its own position.
      if (ft2_reading(module)) {
        ft2_tremolo_step(channel);
      } else {
        tremolo_step(channel);
      }
      break;
    case FX_VOLUME_SLIDE: volume_slide(channel); break;
    case FX_EXTENDED: extended_effect(module, channel, sample, cell); break;
    case FX_GLOBAL_VOLUME_SLIDE:
      // No flag: channels hear the change at their next volume update.
      module->clock.global_volume =
          nibble_slide(module->clock.global_volume, module->clock.global_volume_slide_memory, 64);
      break;
    case FX_PANNING_SLIDE:
      channel->panning = nibble_slide(channel->panning, channel->panning_slide_memory, 255);
      channel->update_flags |= PAN;
      break;
    case FX_MULTI_RETRIG:
      if (ft2_reading(module)) {
        ft2_multi_retrig_step(channel);
      } else {
        multi_retrig(module, channel);
      }
      break;
    case FX_TREMOR:
      if (ft2_reading(module)) {
        ft2_tremor_step(channel);
      } else {
        tremor_step(channel);
      }
      break;
    default:  // 8, 9, B, C, D, F, G, K, L, X and above 29: tick 0 only, or nothing
      break;
  }
}

}  // namespace

#if XM_FT2_READING
void ft2_multi_retrig_step(Channel* channel) {
  const uint8_t n = channel->retrig_interval;
  if (n == 0) return;
  channel->ft2_retrig_count = static_cast<uint8_t>(channel->ft2_retrig_count + 1);
  if (channel->ft2_retrig_count < n) return;
  channel->ft2_retrig_count = 0;
  multi_retrig_fire(channel);
}
#endif

void process_tick(XmModule* module) {
  const Cell* cells = row_cells(module);
  if (cells == nullptr) return;

  // SAFETY: the loader refuses more than 32 channels; the table has 32.
  const int32_t channels = clamp_max(module->song->num_channels, MAX_CHANNELS);
  for (int32_t i = 0; i < channels; ++i) {
    Channel* channel = &module->channels[i];
    const Cell& cell = cells[i];

    // 1. The same lookup as at tick 0, from the latched instrument and note.
    const Instrument* instrument;
    Sample* sample;
    channel_lookup(module, channel, &instrument, &sample);

    // 2.
    channel->volume_delta = 0;
    channel->period_delta = ft2_reading(module) ? channel->ft2_period_hold : 0;
    channel->update_flags = 0;

    // FT2 reading: Kxx releases the note at tick xx (K00 is a key-off note
    // at tick 0), before this tick's envelope step: FT2 runs a tick's
    // effects before it steps the envelopes, so the release shows at once.
    if (ft2_reading(module) && cell.effect == FX_KEY_OFF && module->clock.tick == cell.param) {
      ft2_key_off(channel, instrument);
    }

    // 3. Unlike tick 0, no level is forced to 0 for a released note.
    if ((instrument->volume_env_flags & ENV_ON) && !channel->volume_env.stopped) {
      volume_envelope_step(module, channel, instrument);
    }
    if ((instrument->panning_env_flags & ENV_ON) && !channel->panning_env.stopped) {
      panning_envelope_step(module, channel, instrument);
    }

    // 4.
    fadeout_step(channel, instrument);

    // 5, 6.
    volume_column(module, channel, sample, cell.volume);
    effect_column(module, channel, sample, cell);
    // FT2 reading: a delayed note (EDy) may have latched another instrument
    // or note this tick; the voice takes the sample it now maps to.
    if (ft2_reading(module)) channel_lookup(module, channel, &instrument, &sample);

    if (ft2_reading(module)) ft2_tremor_apply(channel);

    // 7, 8.
    if (ft2_reading(module)) {
      ft2_auto_vibrato(channel, instrument);
    } else {
      auto_vibrato(channel, instrument);
    }
    update_voice(channel, sample, module);
  }
}

}  // namespace xmplayer
