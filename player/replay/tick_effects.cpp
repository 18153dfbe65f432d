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

void volume_column(const XmModule* module, Channel* channel, uint8_t byte) {
  const int32_t v = byte & 0x0F;
  switch (byte >> 4) {
    case 0x6:
      channel->volume = clamp_min(channel->volume - v, 0);
      channel->update_flags |= VOLUME;
      break;
    case 0x7:
      channel->volume = clamp_max(channel->volume + v, 64);
      channel->update_flags |= VOLUME;
      break;
    case 0xB:
      channel->vibrato_depth = static_cast<uint8_t>(v);
      vibrato_step(channel);
      vibrato_advance(channel);
      break;
    case 0xD:
      channel->panning -= v;  // no lower bound, unlike Pxy
      channel->update_flags |= PAN;
      break;
    case 0xE:
      channel->panning += v;  // no upper bound, unlike Pxy
      channel->update_flags |= PAN;
      break;
    case 0xF: slide_to_target(module, channel); break;
    default:  // set volume, fine slides, vibrato speed, set panning: tick 0 only
      break;
  }
}

void arpeggio(const XmModule* module, Channel* channel, const Sample* sample, uint8_t param) {
  if (param == 0) return;
  int32_t offset;
  switch (module->clock.tick % 3) {
    case 1: offset = param >> 4; break;
    case 2: offset = param & 0x0F; break;
    default:
      // The base note: a delta set earlier in this tick (volume-column
      // vibrato) stays.
      channel->update_flags |= FREQ;
      return;
  }
  if (module->song->flags & FLAG_LINEAR) {
    channel->period_delta = offset * 64;
  } else {
    // EXACT: the difference of two rounded Amiga periods, not a period of
    // its own; negative, so period + delta is the higher note.
    const int32_t note = channel->real_note;
    const int32_t finetune = module->finetunes[sample->own_index];
    channel->period_delta = amiga_period(note + offset, finetune) - amiga_period(note, finetune);
  }
  channel->update_flags |= FREQ;
}

// The note that EDy held back at tick 0, started at tick y.
void delayed_trigger(const XmModule* module, Channel* channel, const Sample* sample, uint8_t volume_byte) {
  channel_instrument_reset(channel, sample);
  channel->period = channel->note_period;
  channel->update_flags |= FREQ;
  // FT2 sets the delayed note as a plain note: a volume-column tone
  // portamento beside it keeps its old speed and target.
  const bool ft2_tone_portamento = ft2_reading(module) && volume_byte >= 0xF0;
  if (volume_byte != 0 && !ft2_tone_portamento) row_volume_column(channel, volume_byte);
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

void multi_retrig(const XmModule* module, Channel* channel) {
  const uint8_t n = channel->retrig_interval;
  if (n == 0 || module->clock.tick % n != 0) return;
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

void effect_column(XmModule* module, Channel* channel, const Sample* sample, const Cell& cell) {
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
      break;
    case FX_VIBRATO:
      vibrato_step(channel);
      vibrato_advance(channel);
      break;
    case FX_TONE_PORTA_VOLSLIDE:
      channel->period_delta = 0;
      slide_to_target(module, channel);
      volume_slide(channel);
      break;
    case FX_VIBRATO_VOLSLIDE:
      vibrato_step(channel);
      vibrato_advance(channel);
      volume_slide(channel);
      break;
    case FX_TREMOLO:
      tremolo_step(channel);  // advances its own position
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
    case FX_MULTI_RETRIG: multi_retrig(module, channel); break;
    case FX_TREMOR: tremor_step(channel); break;
    default:  // 8, 9, B, C, D, F, G, K, L, X and above 29: tick 0 only, or nothing
      break;
  }
}

}  // namespace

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
    channel->period_delta = 0;
    channel->update_flags = 0;

    // 3. Unlike tick 0, no level is forced to 0 for a released note.
    if ((instrument->volume_env_flags & ENV_ON) && !channel->volume_env.stopped) {
      volume_envelope_step(channel, instrument);
    }
    if ((instrument->panning_env_flags & ENV_ON) && !channel->panning_env.stopped) {
      panning_envelope_step(channel, instrument);
    }

    // 4.
    fadeout_step(channel, instrument);

    // 5, 6.
    volume_column(module, channel, cell.volume);
    effect_column(module, channel, sample, cell);

    // 7, 8.
    auto_vibrato(channel, instrument);
    update_voice(channel, sample, module);
  }
}

}  // namespace xmplayer
