// row.cpp — row processing at tick 0: latching notes and instruments,
// note periods, the instrument reset, the volume column, key off, the first
// envelope and fadeout step of the row, and every effect's tick-0 action,
// including the position effects (Bxx, Dxx, E6y) that choose the next row.
// Writes the channel table, the player's song clock and, for E5y, the
// player's finetune table; voices only through update_voice (and a pending 9xx
// start offset). Periods are in the module's frequency mode (linear: 64 per
// semitone; Amiga: 27392 at note 0); channel volumes 0..64 (Cxx up to 255),
// panning 0..255.
#include "replay/row.h"

#include "mix/mix_voice.h"
#include "replay/clock.h"
#include "replay/effects.h"
#include "replay/envelope.h"
#include "replay/modulators.h"
#include "replay/pitch.h"
#include "replay/tick_effects.h"
#include "replay/voice_update.h"

namespace xmplayer {

namespace {

// Number of entries of an instrument's note_sample_map (notes 1..96).
constexpr int XM_NOTE_MAP_SIZE = 96;

// An all-zero row served for a position that lies outside the module (see
// row_cells). Never written.
const Cell empty_row[MAX_CHANNELS] = {};

// State of one row's position effects: set up anew for every row.
struct RowPosition {
  bool jump_seen;       // a Bxx in an earlier channel of this row
  int32_t loop_target;  // E6y jump target row, -1 for none
};

// Keeps a non-zero effect parameter as the effect's memory.
inline void remember(uint8_t* memory, uint8_t param) {
  if (param != 0) *memory = param;
}

// A cell note that starts a note: neither "no note" (0) nor key off (255).
inline bool cell_has_note(const Cell& cell) { return cell.note != 0 && cell.note != NOTE_KEY_OFF; }

// A cell whose note glides instead of sounding anew: effect 3 or 5, or the
// volume column's tone portamento Fx. Fx counts here on purpose (the file
// format leaves it open): a note with Fx is held back exactly as with 3xx,
// so the per-tick portamento glides to it; latched at once it would leave
// the glide nothing to do, which is not what a musician writing Fx means.
inline bool cell_is_tone_portamento(const Cell& cell) {
  return cell.effect == FX_TONE_PORTA || cell.effect == FX_TONE_PORTA_VOLSLIDE || cell.volume >= 0xF0;
}

// FT2 reading: EDy with y above 0. FT2 leaves such a cell's note,
// instrument and volume column untouched at tick 0 and plays them at tick
// y (ft2_delayed_note); ED0 is no delay at all.
inline bool ft2_note_delayed(const Cell& cell) {
  return cell.effect == FX_EXTENDED && (cell.param >> 4) == EX_NOTE_DELAY && (cell.param & 0x0F) != 0;
}

// FT2 reading: the cell as FT2 reads it at tick 0. A delayed cell keeps only
// its effect (the note, instrument and volume byte wait for tick y). K00 acts
// as a key-off note written in the cell: the note there is dropped, and an
// instrument or volume byte beside it acts as beside a key-off note.
Cell ft2_tick0_cell(const Cell& written) {
  Cell cell = written;
  if (ft2_note_delayed(written)) {
    cell.note = 0;
    cell.instrument = 0;
    cell.volume = 0;
  } else if (written.effect == FX_KEY_OFF && written.param == 0) {
    cell.note = NOTE_KEY_OFF;
  }
  return cell;
}

// FT2 reading: an instrument number beside a key-off note reloads the
// playing sample's volume and panning but restarts no envelope, so the
// released note goes on fading.
inline void ft2_volume_panning_reset(Channel* channel, const Sample* sample) {
  channel->volume = sample->volume;
  channel->panning = sample->panning;
  channel->update_flags |= VOLUME | PAN;
}

// FT2 reading: Lxx onto the tick of the point that starts its segment (the
// first point: envelope_set_position puts a target on any later point at
// the end of the segment before it) leaves the envelope at that point, so
// the next step reads it as reached: a sustain point there holds the note
// (L00 on a note held at a sustain first point changes nothing). The level
// is the same either way.
void ft2_envelope_onto_point(EnvelopeState& state, const EnvelopeView& envelope, int32_t target) {
  if (state.stopped || state.point < 1 || state.point >= ENVELOPE_POINTS) return;
  if (envelope.points[state.point - 1].tick == target) state.point -= 1;
}

// FT2 reading: Rxy at tick 0. An instrument number (not beside a key off)
// starts the count afresh, as it restarts the envelopes; a note without
// one does not. Tick 0 then counts like any tick, except beside a volume
// column that sets a volume above 0 (FT2 holds a set volume of 0 as no
// volume command at all).
void ft2_multi_retrig_tick0(Channel* channel, const Cell& cell) {
  if (cell.instrument != 0 && cell.note != NOTE_KEY_OFF) channel->ft2_retrig_count = 0;
  if (cell.volume <= 0x10 || cell.volume > 0x50) ft2_multi_retrig_step(channel);
}

// A cell whose note glides, as FT2 reads it: a tone portamento beside a
// note delay is none at tick 0 (FT2 leaves the whole cell to the delayed
// tick, and there the note is set as a plain note, the slide target
// unchanged; on the other ticks the slide runs on with its old speed and
// target).
inline bool ft2_cell_is_tone_portamento(const Cell& cell) {
  return cell_is_tone_portamento(cell) && !ft2_note_delayed(cell);
}

// The FT2 reading's tick 0 of a tone portamento (3xx, 5xy, Mx, also
// together): the speed comes from Mx when it is in the cell (a 3xx beside
// it is ignored, so M2 with 3FF slides at M2's speed, twice per tick), else
// from a non-zero 3xx. Only a note sets a new target, and with it the
// direction; an instrument number alone leaves both as they are.
void ft2_tone_portamento_row(Channel* channel, const Cell& cell, bool has_note) {
  if (cell.volume >= 0xF0) {
    if ((cell.volume & 0x0F) != 0) channel->porta_speed = static_cast<uint8_t>((cell.volume & 0x0F) * 16);
  } else if (cell.effect == FX_TONE_PORTA) {
    remember(&channel->porta_speed, cell.param);
  }
  if (has_note) {
    channel->porta_target = channel->note_period;
    if (channel->note_period > channel->period) {
      channel->ft2_porta_direction = FT2_PORTA_PERIOD_UP;
    } else if (channel->note_period < channel->period) {
      channel->ft2_porta_direction = FT2_PORTA_PERIOD_DOWN;
    } else {
      channel->ft2_porta_direction = FT2_PORTA_NONE;
    }
  }
  channel->update_flags &= static_cast<uint8_t>(~(FREQ | TRIGGER));
}

void extended_effect(XmModule* module, Channel* channel, Sample* sample, uint8_t param, int32_t saved_volume,
                     int32_t saved_period, int32_t saved_panning, RowPosition* position) {
  const uint8_t x = param >> 4;
  const uint8_t y = param & 0x0F;
  switch (x) {
    case EX_FINE_PORTA_UP:
      remember(&channel->fine_porta_up_memory, y);
      if (ft2_reading(module)) {
        channel->period = ft2_period_up(channel->period, 4 * channel->fine_porta_up_memory);
      } else {
        channel->period -= 4 * channel->fine_porta_up_memory;
      }
      break;
    case EX_FINE_PORTA_DOWN:
      remember(&channel->fine_porta_down_memory, y);
      if (ft2_reading(module)) {
        channel->period = ft2_period_down(channel->period, 4 * channel->fine_porta_down_memory);
      } else {
        channel->period += 4 * channel->fine_porta_down_memory;
      }
      break;
    case EX_GLISSANDO:
      if (ft2_reading(module)) channel->ft2_glissando = y != 0 ? 1 : 0;
      break;
    case EX_VIBRATO_WAVEFORM: channel->wave_control = static_cast<uint8_t>((channel->wave_control & 0xF0) | y); break;
    case EX_SET_FINETUNE:
      if (ft2_reading(module)) break;  // FT2 reading: set with its note (ft2_note_finetune)
      // The player's own table, never the song. Slot 0 belongs to the
      // silent sample and stays 0: a finetune written there would leak into
      // every later note without a sample.
      if (sample->own_index > 0) module->finetunes[sample->own_index] = static_cast<int8_t>(y);
      break;
    case EX_PATTERN_LOOP:
      if (ft2_reading(module)) {
        ft2_pattern_loop(module, channel, y);
      } else if (y == 0) {
        channel->loop_row = module->clock.row;
      } else {
        if (channel->loop_count == 0) {
          channel->loop_count = y;
        } else {
          channel->loop_count -= 1;
        }
        // A later channel's E6y overrides an earlier one's target.
        if (channel->loop_count != 0) position->loop_target = channel->loop_row;
      }
      break;
    case EX_TREMOLO_WAVEFORM:
      channel->wave_control = static_cast<uint8_t>((channel->wave_control & 0x0F) | (y << 4));
      break;
    case EX_SET_PANNING:
      channel->panning = y * 16;
      channel->update_flags |= PAN;
      break;
    case EX_FINE_VOLUME_UP:
      remember(&channel->fine_volume_slide_memory, y);
      channel->volume = clamp_max(channel->volume + channel->fine_volume_slide_memory, 64);
      channel->ft2_tremor_muted = 0;
      channel->update_flags |= VOLUME;
      break;
    case EX_FINE_VOLUME_DOWN: {
      // One memory for EAy and EBy; FT2 keeps one for each.
      uint8_t* memory =
          ft2_reading(module) ? &channel->ft2_fine_volume_down_memory : &channel->fine_volume_slide_memory;
      remember(memory, y);
      channel->volume = clamp_min(channel->volume - *memory, 0);
      channel->ft2_tremor_muted = 0;
      channel->update_flags |= VOLUME;
      break;
    }
    case EX_NOTE_DELAY:
      // FT2 reading: nothing at tick 0 (the cell's note waits untouched,
      // see ft2_tick0_cell; ED0 delays nothing).
      if (ft2_reading(module)) break;
      // The note, instrument, real_note, note_period and the instrument
      // reset stay latched for the delayed trigger at tick y; what the voice
      // would hear now goes back to the state before this row.
      channel->volume = saved_volume;
      channel->period = saved_period;
      channel->panning = saved_panning;
      channel->update_flags &= static_cast<uint8_t>(~(FREQ | VOLUME | PAN | TRIGGER));
      break;
    case EX_PATTERN_DELAY:
      if (ft2_reading(module)) {
        ft2_pattern_delay(module, y);
      } else {
        module->clock.pattern_delay_ticks = y * module->clock.speed;
      }
      break;
    case EX_RETRIGGER:
      // FT2 reading: E90 restarts the sample on tick 0 (with no interval to
      // recall, it retriggers nowhere else).
      if (ft2_reading(module) && y == 0) channel->update_flags |= FREQ | VOLUME | TRIGGER;
      break;
    default:  // E0, E9, EC, EF (and E3 outside the FT2 reading): nothing at tick 0
      break;
  }
}

// FT2 reading: FT2's Lxx places the panning envelope as well, but only
// where the volume envelope has its sustain flag set (the flag it tests is
// the volume envelope's, not the panning envelope's own).
void ft2_panning_envelope_position(Channel* channel, const Instrument* instrument, uint8_t param) {
  if ((instrument->volume_env_flags & ENV_SUSTAIN) == 0) return;
  envelope_set_position(channel->panning_env, panning_envelope_of(*instrument), param);
  channel->update_flags |= PAN;
}

void sample_offset(Channel* channel, const Sample* sample, uint8_t param) {
  if (param != 0) channel->sample_offset_memory = param;
  const uint32_t offset = static_cast<uint32_t>(channel->sample_offset_memory) * 256u;
  // Unsigned on purpose: a sample without a loop has loop_start 0 and
  // loop_length = length; silent_sample gives 0, so every offset misses.
  if (offset < sample->loop_start + sample->loop_length) {
    channel->voice->start_offset = offset;
  } else {
    channel->update_flags = static_cast<uint8_t>((channel->update_flags & ~TRIGGER) | RESTART);
  }
}

// FT2 reading of 9xx: the offset belongs to the note that starts in the
// cell; without one (or with a tone portamento, which starts none) the
// command is disregarded, its parameter not even remembered. An offset at
// or past the end of the sample's playable part stops the channel: the old
// sound is cut and the new note never sounds, so nothing a later tone
// portamento does can bring it back.
void ft2_sample_offset(Channel* channel, const Sample* sample, uint8_t param) {
  if ((channel->update_flags & TRIGGER) == 0) return;
  if (param != 0) channel->sample_offset_memory = param;
  const uint32_t offset = static_cast<uint32_t>(channel->sample_offset_memory) * 256u;
  if (offset < sample->loop_start + sample->loop_length) {
    channel->voice->start_offset = offset;
  } else {
    channel->update_flags |= STOP;
  }
}

void effect_tick0(XmModule* module, Channel* channel, const Instrument* instrument, Sample* sample, const Cell& cell,
                  int32_t saved_volume, int32_t saved_period, int32_t saved_panning, RowPosition* position) {
  const uint8_t param = cell.param;
  const uint8_t x = param >> 4;
  const uint8_t y = param & 0x0F;
  switch (cell.effect) {
    case FX_PORTA_UP: remember(&channel->porta_up_memory, param); break;
    case FX_PORTA_DOWN: remember(&channel->porta_down_memory, param); break;
    case FX_TONE_PORTA:
      if (ft2_reading(module)) break;  // ft2_tone_portamento_row
      remember(&channel->porta_speed, param);
      channel->porta_target = channel->note_period;
      channel->update_flags &= static_cast<uint8_t>(~(FREQ | TRIGGER));
      break;
    case FX_VIBRATO:
      if (x != 0) channel->vibrato_speed = x;
      if (y != 0) channel->vibrato_depth = y;
      // No position advance at tick 0. FT2 takes no step at all there: the
      // voice keeps the pitch it had.
      if (!ft2_reading(module)) vibrato_step(channel);
      break;
    case FX_TONE_PORTA_VOLSLIDE:
      if (!ft2_reading(module)) channel->porta_target = channel->note_period;  // else ft2_tone_portamento_row
      remember(&channel->volume_slide_memory, param);
      channel->update_flags &= static_cast<uint8_t>(~(FREQ | TRIGGER));
      break;
    case FX_VIBRATO_VOLSLIDE:
      remember(&channel->volume_slide_memory, param);
      if (!ft2_reading(module)) vibrato_step(channel);
      break;
    case FX_TREMOLO:
      if (x != 0) channel->tremolo_speed = x;
      if (y != 0) channel->tremolo_depth = y;
      break;
    case FX_SET_PANNING:
      channel->panning = param;
      channel->update_flags |= PAN;
      break;
    case FX_SAMPLE_OFFSET:
      if (ft2_reading(module)) {
        ft2_sample_offset(channel, sample, param);
      } else {
        sample_offset(channel, sample, param);
      }
      break;
    case FX_VOLUME_SLIDE: remember(&channel->volume_slide_memory, param); break;
    case FX_POSITION_JUMP:
      if (ft2_reading(module)) {
        ft2_position_jump(module, param);
        break;
      }
      module->clock.next_order = param >= module->song->song_length ? 0 : param;
      module->clock.next_row = 0;
      position->jump_seen = true;
      break;
    case FX_SET_VOLUME:
      channel->volume = param;  // not limited to 64
      channel->ft2_tremor_muted = 0;
      channel->update_flags |= VOLUME;
      break;
    case FX_PATTERN_BREAK: {
      if (ft2_reading(module)) {
        ft2_pattern_break(module, param);
        break;
      }
      // Each nibble counts with its full value: D1F is row 25.
      const int32_t target = 10 * x + y;
      module->clock.next_row = target > 63 ? 0 : target;
      if (!position->jump_seen) module->clock.next_order = module->clock.order + 1;
      // A break on the last order wraps to order 0, not to restart_position.
      if (module->clock.next_order >= module->song->song_length) module->clock.next_order = 0;
      break;
    }
    case FX_EXTENDED:
      extended_effect(module, channel, sample, param, saved_volume, saved_period, saved_panning, position);
      break;
    case FX_SET_SPEED:
      if (param <= 31) {
        module->clock.speed = param;  // 0 included: one row per tick
      } else {
        set_bpm(module, param);
      }
      break;
    case FX_SET_GLOBAL_VOLUME:
      module->clock.global_volume = clamp_max(param, 64);
      channel->update_flags |= VOLUME;
      break;
    case FX_GLOBAL_VOLUME_SLIDE: remember(&module->clock.global_volume_slide_memory, param); break;
    case FX_ENVELOPE_POSITION:
      // After the row's envelope step, so the position set here is what the
      // voice receives on this tick.
      if (instrument->volume_env_flags & ENV_ON) {
        envelope_set_position(channel->volume_env, volume_envelope_of(*instrument), param);
        if (ft2_reading(module)) ft2_envelope_onto_point(channel->volume_env, volume_envelope_of(*instrument), param);
      }
      if (ft2_reading(module)) ft2_panning_envelope_position(channel, instrument, param);
      break;
    case FX_PANNING_SLIDE:
      remember(&channel->panning_slide_memory, param);
      if (param != 0) channel->update_flags |= PAN;
      break;
    case FX_MULTI_RETRIG:
      if (param != 0) {  // both together: R80 stores interval 0
        channel->retrig_volume_op = x;
        channel->retrig_interval = y;
      }
      if (ft2_reading(module)) ft2_multi_retrig_tick0(channel, cell);
      break;
    case FX_TREMOR:
      if (param != 0) {
        channel->tremor_on = static_cast<uint8_t>(x + 1);
        channel->tremor_off = static_cast<uint8_t>(y + 1);
      }
      // FT2 leaves the counter alone at tick 0.
      if (!ft2_reading(module)) tremor_step(channel);
      break;
    case FX_EXTRA_FINE_PORTA:
      if (x == 1) {
        remember(&channel->extra_fine_porta_up_memory, y);
        if (ft2_reading(module)) {
          channel->period = ft2_period_up(channel->period, channel->extra_fine_porta_up_memory);
        } else {
          channel->period -= channel->extra_fine_porta_up_memory;
        }
      } else if (x == 2) {
        remember(&channel->extra_fine_porta_down_memory, y);
        if (ft2_reading(module)) {
          channel->period = ft2_period_down(channel->period, channel->extra_fine_porta_down_memory);
        } else {
          channel->period += channel->extra_fine_porta_down_memory;
        }
      }
      break;
    default:  // 0 arpeggio, K (step 10), and unassigned numbers: nothing at tick 0
      break;
  }
}

// FT2 reading: the finetune of a note in a cell. FT2 keeps the finetune
// per channel: a note that sounds anew (not a tone portamento's target)
// takes its sample's finetune, with linear frequencies its low three bits
// dropped (FT2's linear pitches have 16 steps per semitone), and an E5x
// beside the note sets x * 16 - 128 for it (E50 the lowest, E58 none, E5F
// the highest). A tone portamento's target and the arpeggio use the
// channel's finetune as it stands (channel_finetune).
// Amiga frequencies keep the whole finetune: no test module shows FT2
// dropping bits there, and on the Amiga-frequency songs measured against
// another FT2-faithful player the dropped bits only took the renders apart.
int32_t ft2_note_finetune(const XmModule* module, Channel* channel, const Sample* sample, const Cell& cell,
                          bool tone_porta) {
  const int32_t kept_bits = (module->song->flags & FLAG_LINEAR) ? ~7 : ~0;
  if (!tone_porta) channel->ft2_finetune = module->finetunes[sample->own_index] & kept_bits;
  if (cell.effect == FX_EXTENDED && (cell.param >> 4) == EX_SET_FINETUNE) {
    channel->ft2_finetune = (cell.param & 0x0F) * 16 - 128;
  }
  return channel->ft2_finetune;
}

// FT2 reading: FT2 adds the sample's transpose to the 1-based cell note in
// a byte and drops a note whose sum is 120 or more, a negative sum
// included: the cell then acts as though it held no note (an instrument
// number beside it still counts).
inline bool ft2_note_out_of_range(uint8_t cell_note, const Sample* sample) {
  return static_cast<uint8_t>(cell_note + sample->relative_note) >= 120;
}

// FT2 reading: the period of a kept note (the 1-based sum of cell note and
// transpose, 0..119), false for a sum of 0: FT2 reads that sum as "no
// note" when it sets the period, so the note starts with the channel's
// period as it stands (0 before any note: it stands on its first sample
// value; after another note, at that note's pitch).
bool ft2_note_period(const XmModule* module, const Sample* sample, uint8_t cell_note, int32_t finetune,
                     int32_t* period) {
  const int32_t sum = cell_note + sample->relative_note;
  if (sum <= 0) return false;
  const uint8_t real_note = static_cast<uint8_t>(sum - 1);
  *period =
      (module->song->flags & FLAG_LINEAR) ? linear_period(real_note, finetune) : amiga_period(real_note, finetune);
  return true;
}

// FT2 reading: the sample whose defaults an instrument number without a
// note to start reloads: the one the channel's voice plays (FT2 changes the
// channel's sample only where a note starts), else the row's own.
const Sample* ft2_sounding_sample(const Channel* channel, const Sample* sample) {
  return channel->voice->sample != nullptr ? channel->voice->sample : sample;
}

// FT2 reading: a key-off note with an instrument number latches the
// number for the next note but resets only the volume and panning, to the
// defaults of the sample sounding; the envelopes, the fade-out and the
// instrument settings go on as they are.
void ft2_key_off_instrument(Channel* channel, const Sample* sample) {
  const Sample* sounding = ft2_sounding_sample(channel, sample);
  channel->volume = sounding->volume;
  channel->panning = sounding->panning;
  channel->update_flags |= VOLUME | PAN;
}

// One channel's tick-0 steps, in order.
void process_channel(XmModule* module, Channel* channel, const Cell& written, RowPosition* position) {
  const bool ft2 = ft2_reading(module);
  const Cell cell = ft2 ? ft2_tick0_cell(written) : written;
  bool has_note = cell_has_note(cell);
  const bool tone_porta = ft2 ? ft2_cell_is_tone_portamento(written) : cell_is_tone_portamento(cell);
  // FT2 reading: a key-off cell (a key-off note or K00) releases the note
  // first; K00 discards the cell's note and instrument, while a key-off
  // note's instrument number is latched for the next note.
  const bool ft2_key_off_cell = ft2 && cell.note == NOTE_KEY_OFF;
  const bool ft2_k00 = ft2 && written.effect == FX_KEY_OFF && written.param == 0;

  // 1. Latch (a tone portamento keeps the channel's instrument, note, period).
  const uint8_t latched_note = channel->note;
  if (!tone_porta && !ft2_k00) {
    if (cell.instrument != 0) channel->instrument = static_cast<uint8_t>(cell.instrument - 1);
    if (has_note) channel->note = static_cast<uint8_t>(cell.note - 1);
  }

  // FT2: the instrument reset below (step 8) makes these the settings the
  // channel follows, from this tick's envelope step on.
  if (ft2 && cell.instrument != 0 && cell.note != NOTE_KEY_OFF) channel->ft2_settings_instrument = channel->instrument;

  // 2. The row's instrument and sample.
  const Instrument* instrument;
  Sample* sample;
  channel_lookup(module, channel, &instrument, &sample);

  // FT2: the note judged with the transpose of the sample it picked, the
  // cell's instrument already taken; a note out of range is dropped.
  if (ft2 && has_note && ft2_note_out_of_range(cell.note, sample)) {
    has_note = false;
    channel->note = latched_note;
    channel_lookup(module, channel, &instrument, &sample);
  }

  // 3. The values a note delay (EDy) restores.
  const int32_t saved_volume = channel->volume;
  const int32_t saved_period = channel->period;
  const int32_t saved_panning = channel->panning;

  // 4. Tremolo release: the last tremolo offset of the previous row stays.
  if (channel->last_effect == FX_TREMOLO && cell.effect != FX_TREMOLO) {
    channel->volume += channel->volume_delta;
  }

  if (ft2_reading(module)) ft2_vibrato_row_start(channel, cell, has_note && !tone_porta);
  const int32_t volume_delta = ft2_reading(module) ? ft2_tremolo_row_start(channel, cell) : 0;

  // 5. FT2 keeps a tremolo's offset into the next tremolo row's tick 0.
  channel->last_effect = cell.effect;
  channel->volume_delta = volume_delta;
  channel->update_flags = 0;

  // 6. The note's period (the portamento target with a tone portamento).
  if (has_note && ft2) {
    channel->real_note = static_cast<uint8_t>(cell.note - 1 + sample->relative_note);
    const int32_t finetune = ft2_note_finetune(module, channel, sample, cell, tone_porta);
    if (ft2_note_period(module, sample, cell.note, finetune, &channel->note_period) && !tone_porta) {
      channel->period = channel->note_period;
    }
    channel->update_flags |= TRIGGER;
  } else if (has_note) {
    // EXACT: modulo 256, as the unsigned byte the period formulas take.
    channel->real_note = static_cast<uint8_t>(cell.note - 1 + sample->relative_note);
    if (module->song->flags & FLAG_LINEAR) {
      channel->note_period = linear_period(channel->real_note, module->finetunes[sample->own_index]);
    } else {
      channel->note_period = amiga_period(channel->real_note, module->finetunes[sample->own_index]);
    }
    if (!tone_porta) channel->period = channel->note_period;
    channel->update_flags |= TRIGGER;
  }

  // 7. FT2 keeps the last vibrato or glissando offset (ft2_vibrato_row_start).
  channel->period_delta = ft2_reading(module) ? channel->ft2_period_hold : 0;
  channel->update_flags |= FREQ | VOLUME;

  // 8. Instrument reset, also with a tone portamento or an unknown instrument.
  if (ft2_key_off_cell) {
    ft2_key_off(channel, instrument);
    if (cell.instrument != 0) ft2_key_off_instrument(channel, sample);
  } else if (cell.instrument != 0) {
    // FT2 reading: an instrument number alone (or beside a note dropped as
    // out of range) restarts the envelopes but takes the volume and panning
    // of the sample still playing, not of the one the new instrument maps
    // the latched note to: the sample changes only with a note.
    channel_instrument_reset(channel, ft2 && !has_note ? ft2_sounding_sample(channel, sample) : sample);
  }

  // 9. FT2 reading: the tone portamento's speed, target and direction at
  // once (Mx does nothing more at tick 0); the volume column's slides wait
  // for tick 1 (see row_volume_column).
  if (ft2 && tone_porta) ft2_tone_portamento_row(channel, cell, has_note);
  if (cell.volume != 0 && !(ft2 && cell.volume >= 0xF0)) row_volume_column(module, channel, cell.volume);

  // 10. Key off: the key-off note, or effect K whatever its parameter.
  // FT2 reading: done in step 8; Kxx above 0 releases at tick xx.
  if (!ft2 && (cell.note == NOTE_KEY_OFF || cell.effect == FX_KEY_OFF)) channel->key_off = 1;

  // 11. Volume envelope; a released note without one falls silent at once
  // (FT2 reading: ft2_key_off set its volume to 0 instead, which a later
  // volume command may raise again).
  if (instrument->volume_env_flags & ENV_ON) {
    if (!channel->volume_env.stopped) volume_envelope_step(module, channel, instrument);
  } else if (channel->key_off && !ft2) {
    channel->volume_env.level = 0;
  }

  // 12. Panning envelope.
  if ((instrument->panning_env_flags & ENV_ON) && !channel->panning_env.stopped) {
    panning_envelope_step(module, channel, instrument);
  }

  // 13. Fadeout: the first decrement falls on the key-off tick itself.
  fadeout_step(channel, instrument);

  // 14.
  effect_tick0(module, channel, instrument, sample, cell, saved_volume, saved_period, saved_panning, position);

  if (ft2_reading(module)) ft2_tremor_apply(channel);

  // 15, 16.
  if (ft2_reading(module)) {
    ft2_auto_vibrato(channel, instrument);
  } else {
    auto_vibrato(channel, instrument);
  }
  update_voice(channel, sample, module);
}

}  // namespace

const Cell* row_cells(const XmModule* module) {
  if (module->song->num_channels <= 0) return nullptr;
  // SAFETY: the clock does not check the position it reaches against the
  // module. A position outside it (an order beyond the 256-entry table, a
  // pattern number beyond the pattern array, a row at or beyond the
  // pattern's rows, as a Dxx into a shorter pattern gives) plays as an empty
  // row: time goes on evenly, sounding notes ring on with their envelopes,
  // and the pattern-end rule then moves to the next order. Replaying some
  // other row instead would repeat notes the musician wrote once.
  if (module->clock.order < 0 || module->clock.order >= 256) return empty_row;
  const int32_t pattern_index = module->song->order_table[module->clock.order];
  if (module->song->patterns == nullptr || pattern_index >= module->song->num_patterns_alloc) {
    return empty_row;
  }
  const Pattern& pattern = module->song->patterns[pattern_index];
  if (pattern.cells == nullptr) return nullptr;  // a pattern without cells plays nothing
  if (module->clock.row < 0 || module->clock.row >= pattern.num_rows) return empty_row;
  return pattern.cells + static_cast<int64_t>(module->clock.row) * module->song->num_channels;
}

void channel_lookup(const XmModule* module, const Channel* channel, const Instrument** instrument, Sample** sample) {
  if (module->song->instruments == nullptr || channel->instrument >= module->song->num_instruments) {
    *instrument = &empty_instrument;
    *sample = &silent_sample;
    return;
  }
  const Instrument* found = &module->song->instruments[channel->instrument];
  *instrument = found;
  if (ft2_reading(module)) {
    const uint8_t settings = channel->ft2_settings_instrument;
    *instrument = settings < module->song->num_instruments ? &module->song->instruments[settings] : &empty_instrument;
  }
  *sample = &silent_sample;
  // SAFETY: the latched note of an invalid cell note (98..254) reaches 253,
  // beyond the 96-entry map. Such a note plays the silent sample, like a note
  // mapped to no sample: it still triggers (cutting the old sound with a
  // fade) but sounds nothing.
  if (channel->note >= XM_NOTE_MAP_SIZE) return;
  const uint8_t slot = found->note_sample_map[channel->note];
  if (slot < MAX_SAMPLES && found->samples[slot] != nullptr) *sample = found->samples[slot];
}

int32_t channel_finetune(const XmModule* module, const Channel* channel, const Sample* sample) {
  return ft2_reading(module) ? channel->ft2_finetune : module->finetunes[sample->own_index];
}

// The volume column's slides (6x, 7x, Dx, Ex) act at tick 0 as on the
// later ticks; FT2 slides on the later ticks only.
inline bool ft2_volume_column_slides_at_tick0(const XmModule* module) { return !ft2_reading(module); }

void row_volume_column(const XmModule* module, Channel* channel, uint8_t byte) {
  const int32_t v = byte & 0x0F;
  switch (byte >> 4) {
    case 0x1:
    case 0x2:
    case 0x3:
    case 0x4:
      channel->volume = byte - 16;
      channel->ft2_tremor_muted = 0;
      channel->update_flags |= VOLUME;
      break;
    case 0x5:
      if (byte == 0x50) {
        channel->volume = 64;
        channel->ft2_tremor_muted = 0;
        channel->update_flags |= VOLUME;
      }
      break;
    case 0x6:  // volume slide down (also on later ticks)
    case 0x8:  // fine volume slide down
      // FT2 slides on the later ticks only (ft2_volume_column_slides_at_tick0).
      if ((byte >> 4) == 0x6 && !ft2_volume_column_slides_at_tick0(module)) break;
      channel->volume = clamp_min(channel->volume - v, 0);
      channel->update_flags |= VOLUME;
      break;
    case 0x7:  // volume slide up (also on later ticks)
    case 0x9:  // fine volume slide up
      if ((byte >> 4) == 0x7 && !ft2_volume_column_slides_at_tick0(module)) break;
      channel->volume = clamp_max(channel->volume + v, 64);
      channel->update_flags |= VOLUME;
      break;
    case 0xA:
      channel->vibrato_speed = static_cast<uint8_t>(v);  // also when v is 0
      break;
    case 0xB:
      // No vibrato step at tick 0. FT2 keeps the depth for B0.
      if (v != 0 || !ft2_reading(module)) channel->vibrato_depth = static_cast<uint8_t>(v);
      break;
    case 0xC:
      channel->panning = v * 16;
      channel->update_flags |= PAN;
      break;
    case 0xD:
      if (!ft2_volume_column_slides_at_tick0(module)) break;
      channel->panning -= v;  // no lower bound; the voice update clamps
      channel->update_flags |= PAN;
      break;
    case 0xE:
      if (!ft2_volume_column_slides_at_tick0(module)) break;
      channel->panning += v;  // no upper bound; the voice update clamps
      channel->update_flags |= PAN;
      break;
    case 0xF:
      if (v != 0) channel->porta_speed = static_cast<uint8_t>(v * 16);
      channel->porta_target = channel->note_period;
      channel->update_flags &= static_cast<uint8_t>(~TRIGGER);
      break;
    default:  // 0x01..0x0F: nothing
      break;
  }
}

void channel_instrument_reset(Channel* channel, const Sample* sample) {
  channel->volume = sample->volume;
  channel->panning = sample->panning;
  channel->volume_env.level = 64;
  channel->volume_env.point = 0;
  channel->volume_env.tick = 0;
  channel->volume_env.slope = 0;
  channel->panning_env.level = 32;
  channel->panning_env.point = 0;
  channel->panning_env.tick = 0;
  channel->panning_env.slope = 0;
  channel->key_off = 0;
  channel->fadeout_volume = 65536;
  channel->volume_env.stopped = 0;
  channel->panning_env.stopped = 0;
  channel->auto_vibrato_sweep_pos = 0;
  channel->auto_vibrato_pos = 0;
  // Waveform controls 4..15 keep the phase running across notes.
  if ((channel->wave_control & 0x0F) <= 3) channel->vibrato_pos = 0;
  if ((channel->wave_control >> 4) <= 3) channel->tremolo_pos = 0;
  channel->tremor_counter = 0;
  channel->ft2_tremor_sounding = 0;
  channel->ft2_tremor_muted = 0;
  channel->update_flags |= VOLUME | PAN;
}

#if XM_FT2_READING
void ft2_key_off(Channel* channel, const Instrument* instrument) {
  channel->key_off = 1;
  if ((instrument->volume_env_flags & ENV_ON) == 0) {
    channel->volume = 0;
    channel->update_flags |= VOLUME;
  }
}

void ft2_delayed_note(const XmModule* module, Channel* channel, const Cell& cell) {
  const Instrument* instrument;
  Sample* sample;
  if (cell.note == NOTE_KEY_OFF) {
    channel_lookup(module, channel, &instrument, &sample);
    ft2_key_off(channel, instrument);
    if (cell.instrument != 0) ft2_volume_panning_reset(channel, sample);
  } else {
    // Without a note the channel's last note stands in; its period is taken
    // afresh, from the sample of the instrument latched now.
    if (cell.instrument != 0) channel->instrument = static_cast<uint8_t>(cell.instrument - 1);
    if (cell_has_note(cell)) channel->note = static_cast<uint8_t>(cell.note - 1);
    channel_lookup(module, channel, &instrument, &sample);
    channel->real_note = static_cast<uint8_t>(channel->note + sample->relative_note);
    if (module->song->flags & FLAG_LINEAR) {
      channel->note_period = linear_period(channel->real_note, module->finetunes[sample->own_index]);
    } else {
      channel->note_period = amiga_period(channel->real_note, module->finetunes[sample->own_index]);
    }
    channel->period = channel->note_period;
    channel->update_flags |= FREQ | TRIGGER;
    if (cell.instrument != 0) ft2_volume_panning_reset(channel, sample);
  }
  // Envelopes, fadeout and the vibratos restart, also after a key off: a
  // delayed key off only restarts the envelopes. The volume and panning
  // set by the reset are put back (they follow the instrument number only).
  const int32_t volume = channel->volume;
  const int32_t panning = channel->panning;
  channel_instrument_reset(channel, sample);
  channel->volume = volume;
  channel->panning = panning;
  // Of the volume column's tick-0 commands only a set volume acts, and a
  // set panning unless the note is a key off; fine slides are lost (the
  // slides act on every tick from tick 1, as in any row).
  if (cell.volume >= 0x10 && cell.volume <= 0x50) {
    channel->volume = cell.volume - 0x10;
    channel->update_flags |= VOLUME;
  } else if ((cell.volume >> 4) == 0xC && cell.note != NOTE_KEY_OFF) {
    channel->panning = (cell.volume & 0x0F) * 16;
    channel->update_flags |= PAN;
  }
  // The envelopes' first step from their new start, on this tick, as tick 0
  // steps them after an instrument reset.
  if ((instrument->volume_env_flags & ENV_ON) && !channel->volume_env.stopped) {
    volume_envelope_step(module, channel, instrument);
  }
  if ((instrument->panning_env_flags & ENV_ON) && !channel->panning_env.stopped) {
    panning_envelope_step(module, channel, instrument);
  }
}
#endif

void process_row(XmModule* module, int32_t* loop_target) {
  *loop_target = -1;
  module->clock.next_row = -1;
  module->clock.next_order = -1;

  const Cell* cells = row_cells(module);
  if (cells == nullptr) return;

  RowPosition position = {false, -1};
  // SAFETY: the loader refuses more than 32 channels; the table has 32.
  const int32_t channels = clamp_max(module->song->num_channels, MAX_CHANNELS);
  for (int32_t i = 0; i < channels; ++i) {
    process_channel(module, &module->channels[i], cells[i], &position);
  }
  *loop_target = position.loop_target;
}

}  // namespace xmplayer
