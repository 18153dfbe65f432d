// channel.h — per-channel replayer state: the record of each channel in a
// module's channel table (XmModule::channels) and the update flags that tell
// the voice update what changed in a tick. Written only by replay/ (and
// bound to voices by play start); touched only by the thread that renders
// the module (the caller of xm_play while it pre-renders, then the
// streaming thread; or the caller of xm_render).
#pragma once
#include <stdint.h>
#include "base/limits.h"

namespace xmplayer {

struct Voice;

// Where a channel's envelope (volume or panning) stands; stepped by
// replay/envelope.cpp from the instrument's points.
struct EnvelopeState {
  int32_t tick;     // position in ticks
  int32_t point;    // index of the point ending the current segment
  int32_t value;    // 16.16 fixed point
  int32_t level;    // the value's high 16 bits: the output
  int32_t slope;    // 16.16 per tick
  uint8_t stopped;  // 1 once the last point is reached
};

// update_flags bits, handled by update_voice in the order TRIGGER, STOP,
// VOLUME, PAN, FREQ, RESTART.
constexpr uint8_t FREQ = 0x01;
constexpr uint8_t VOLUME = 0x02;
constexpr uint8_t PAN = 0x04;
constexpr uint8_t TRIGGER = 0x08;
constexpr uint8_t RESTART = 0x20;
// FT2 reading: the channel's sound ends (its voice goes idle, as at the end
// of a sample without a loop); after a TRIGGER the old sound still fades
// out on the partner voice.
constexpr uint8_t STOP = 0x40;

// ft2_porta_direction values. A slide that reaches its target from either
// side leaves FT2_PORTA_PERIOD_UP behind, so a later tone portamento from
// below the target (a larger period, as after 2xx) jumps to the target at
// once.
constexpr uint8_t FT2_PORTA_NONE = 0;         // the note was the one sounding: no slide
constexpr uint8_t FT2_PORTA_PERIOD_UP = 1;    // the period grows toward the target
constexpr uint8_t FT2_PORTA_PERIOD_DOWN = 2;  // the period shrinks toward the target

struct Channel {
  uint8_t note;                    // 0-based latched note (cell note - 1)
  uint8_t update_flags;            // pending voice updates of this tick
  Voice* voice;                    // voice i or its partner (voice_pair_offset)
  int32_t period;                  // current period; smaller is higher
  int32_t volume;                  // 0..64 (Cxx may store up to 255)
  int32_t panning;                 // 0..255 (volume-column slides may leave it)
  int32_t volume_delta;            // tremolo/tremor offset of this tick
  int32_t period_delta;            // arpeggio/vibrato/auto-vibrato offset of this tick
  EnvelopeState volume_env;        // level 0..64
  EnvelopeState panning_env;       // level 0..64, 32 = centre
  int32_t fadeout_volume;          // 65536 = no fade, 0 = silent
  int32_t auto_vibrato_pos;        // 0..255
  int32_t auto_vibrato_sweep_pos;  // 0..instrument vibrato_sweep
  uint8_t key_off;                 // 1 once released
  uint8_t instrument;              // 0-based latched instrument
  uint8_t real_note;               // note + relative_note, mod 256
  int32_t note_period;             // period of the last note in a cell
  uint8_t last_effect;             // effect of the row processed last
  int32_t sample_offset_memory;    // 9xx, units of 256 values
  uint8_t porta_down_memory;
  uint8_t porta_up_memory;
  uint8_t extra_fine_porta_down_memory;
  uint8_t extra_fine_porta_up_memory;
  uint8_t volume_slide_memory;  // Axy, 5xy, 6xy
  uint8_t panning_slide_memory;
  uint8_t retrig_volume_op;
  uint8_t retrig_interval;
  uint8_t ft2_retrig_count;  // FT2 reading: Rxy's ticks since its last retrigger
  int32_t porta_target;
  uint8_t porta_speed;
  // FT2 reading: the way the tone portamento slides, set only where a note
  // meets a tone portamento: FT2_PORTA_* above.
  uint8_t ft2_porta_direction;
  // FT2 reading: the 0-based instrument whose envelopes, fade-out and
  // auto-vibrato the channel follows: that of the last cell with an
  // instrument number (not beside a key off). A note without an instrument
  // number takes its sample from the latched instrument but keeps these.
  uint8_t ft2_settings_instrument;
  int8_t vibrato_pos;  // -32..31
  uint8_t vibrato_speed;
  uint8_t vibrato_depth;
  int8_t tremolo_pos;  // -32..31
  uint8_t tremolo_speed;
  uint8_t tremolo_depth;
  uint8_t tremor_counter;
  uint8_t tremor_on;
  uint8_t tremor_off;
  int32_t loop_row;
  int32_t loop_count;
  uint8_t wave_control;  // low nibble vibrato, high nibble tremolo
  uint8_t fine_volume_slide_memory;
  uint8_t fine_porta_up_memory;
  uint8_t fine_porta_down_memory;
  int32_t ft2_global_volume;  // FT2 reading: the global volume of the voice's last volume
  int32_t ft2_finetune;       // FT2 reading: the finetune of the channel's notes, -128..112
  // FT2 reading: the offset (as period_delta) of the pitch the voice keeps
  // hearing after a vibrato or glissando step: FT2 leaves that pitch in
  // place until a note, a pitch slide, an arpeggio or the end of an
  // effect-column vibrato sets the pitch afresh.
  int32_t ft2_period_hold;
  // FT2 reading: the tremolo offset (as volume_delta) of the last tremolo
  // step, which the voice still hears at tick 0 of the next tremolo row.
  int32_t ft2_tremolo_hold;
  // FT2 reading: tremor's phase (1 while the note sounds; tremor_counter
  // then counts the phase's remaining ticks down), and the muting the last
  // tremor tick left, which lasts past the tremor until the volume is set.
  uint8_t ft2_tremor_sounding;
  uint8_t ft2_tremor_muted;
  // FT2 reading: EBy's own memory (fine_volume_slide_memory is then EAy's
  // alone).
  uint8_t ft2_fine_volume_down_memory;
  // FT2 reading: 1 while glissando (E31) is on.
  uint8_t ft2_glissando;
};

}  // namespace xmplayer
