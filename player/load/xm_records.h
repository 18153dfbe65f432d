// xm_records.h — the in-memory records of a loaded XM module: the module
// (which is also the player instance: it carries the song position and
// clock the replayer drives, its channel table, its mixer voices and the
// geometry of the rate it renders at), its patterns and cells, instruments
// with envelopes, and samples. Written only by load/ (xm_load / xm_free),
// except the module's playback fields (replay/, mix/ and output/) and a
// sample's finetune (E5y). Every allocation is zero-filled and the code
// relies on it.
#pragma once
#include <stdint.h>
#include "xm_player.h"
#include "load/xm_sample.h"
#include "mix/mix_geometry.h"
#include "mix/mix_voice.h"
#include "replay/xm_channel.h"

struct XmRenderer;  // the block renderer's buffers (output/playback.h)

constexpr uint8_t XM_ENV_ON = 1;
constexpr uint8_t XM_ENV_SUSTAIN = 2;
constexpr uint8_t XM_ENV_LOOP = 4;
constexpr uint16_t XM_FLAG_LINEAR = 1;    // module flags bit 0: linear frequency table
constexpr uint8_t XM_NOTE_KEY_OFF = 255;  // the file's note 97

// One pattern cell: five bytes, no padding between cells.
struct XmNote {
  uint8_t note;        // 0 none, 1..96 note, 255 key off; other values as in the file
  uint8_t instrument;  // 0 none, 1..128 (values above 128 are stored as 0)
  uint8_t volume;      // volume-column byte
  uint8_t effect;      // effect command
  uint8_t param;       // effect parameter
};
static_assert(sizeof(XmNote) == 5, "XmNote must be five bytes");

struct XmPattern {
  int32_t num_rows;  // rows (>= 1 after loading); 64 for a pattern the file lacks
  XmNote* notes;     // num_rows * num_channels cells; row i, channel j at i * num_channels + j
};

struct XmEnvelopePoint {
  uint16_t tick;   // ticks from the start of the envelope
  uint16_t value;  // 0..64 in a well-formed file (not clamped)
};

constexpr int XM_ENVELOPE_POINTS = 20;  // room; the file fills at most 12
constexpr int XM_MAX_SAMPLES = 32;      // sample slots of an instrument (ModPlug and OpenMPT save up to 32)

struct XmInstrument {
  int32_t num_samples;                // own samples, 0..XM_MAX_SAMPLES
  XmSample* samples[XM_MAX_SAMPLES];  // own samples, then &xm_silent_sample
  uint8_t note_sample_map[96];        // slot per note (entry n-1 for note n); >= num_samples: silent
  XmEnvelopePoint volume_envelope[XM_ENVELOPE_POINTS];
  XmEnvelopePoint panning_envelope[XM_ENVELOPE_POINTS];
  uint8_t volume_env_points;  // points in use (<= 12 after loading)
  uint8_t panning_env_points;
  uint8_t volume_env_sustain;  // point indices
  uint8_t volume_env_loop_start;
  uint8_t volume_env_loop_end;
  uint8_t panning_env_sustain;
  uint8_t panning_env_loop_start;
  uint8_t panning_env_loop_end;
  uint8_t volume_env_flags;  // XM_ENV_*; 0 when fewer than 2 points
  uint8_t panning_env_flags;
  uint8_t vibrato_type;  // auto-vibrato waveform
  uint8_t vibrato_sweep;
  uint8_t vibrato_depth;
  uint8_t vibrato_rate;
  uint16_t fadeout;  // per-tick fade step: the file's value doubled, mod 2^16
  char name[23];     // the file's 22 bytes as they are, NUL-ended (musicians write messages here)
};

// Program-wide all-zero instrument for an instrument number out of range.
extern XmInstrument xm_empty_instrument;

typedef void (*XmTickHandler)(XmModule* module);

struct XmModule {
  XmPattern* patterns;         // num_patterns_alloc entries
  XmInstrument* instruments;   // num_instruments entries
  int32_t samples_left;        // output frames before the next tick
  int32_t samples_per_tick;    // output frames per tick (xm_set_bpm)
  int16_t song_length;         // entries of order_table in the song
  int16_t restart_position;    // order to continue at after the last
  int16_t num_channels;        // channels per row
  int32_t num_patterns_used;   // 1 + highest pattern in the song's orders
  int32_t num_patterns_alloc;  // entries of `patterns`
  int16_t num_instruments;
  int16_t missing_instruments;  // the last ones, loaded empty: the file ends before or inside them
  uint16_t flags;               // XM_FLAG_LINEAR
  int16_t default_speed;        // ticks per row at play start
  int16_t default_bpm;
  uint8_t order_table[256];
  uint8_t default_global_volume;  // 64
  // ---- playback fields: written by replay/ and output/ only ----
  int32_t global_volume;               // 0..64
  uint8_t global_volume_slide_memory;  // Hxy memory; not reset at play start
  int32_t tick;                        // tick within the row
  int32_t speed;                       // ticks per row
  int32_t bpm;
  int32_t row;                   // row being played
  int32_t order;                 // order being played
  int32_t pattern_delay_ticks;   // extra ticks of EEy
  int32_t next_row;              // -1: none
  int32_t next_order;            // -1: none
  int32_t time_ms;               // elapsed playback time
  XmTickHandler tick_handler;    // xm_tick
  XmSampleLoader sample_loader;  // may be null
  // ---- the instance: touched only by the thread that renders the module ----
  XmGeometry geometry;                  // of the rate the module renders at
  XmChannel channels[XM_MAX_CHANNELS];  // record i serves column i
  MixVoice voices[XM_NUM_VOICES];       // channel i sounds on voice i or its partner
  // Channels muted (bit i: channel i), set by xm_set_channel_mute from any
  // thread through std::atomic_ref; the renderer reads it once per block
  // into voice_muted.
  uint64_t channel_mute_mask;
  uint64_t applied_mute_mask;          // the mask voice_muted was made from
  uint8_t voice_muted[XM_NUM_VOICES];  // 1: the voice is stepped, not mixed
  XmRenderer* renderer;                // while playing or rendering; else null
  // During a seek: the frames each voice is still to be stepped (settled
  // voices are stepped lazily, before anything changes them); else null.
  int64_t* pending_steps;
  // The audible block's position for the queries (any thread, through
  // std::atomic_ref), in one word so that a query never mixes two renders:
  // bits 0-7 order, 8-15 row, 32-63 time_ms; 0 without a renderer.
  uint64_t audible_position;
  // The audible block's level of each channel, 0..254 (the louder of its
  // two voices' volumes doubled, 0 for an idle voice), for the level
  // queries (any thread, bytes through std::atomic_ref); 0 without a
  // renderer.
  uint8_t audible_levels[XM_MAX_CHANNELS];
};
