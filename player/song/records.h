// records.h — the loaded song: its header fields, order table, patterns of
// cells, instruments with envelopes, and samples. Built by the parser and
// never written after the load: any number of players (and the row
// search's scratch player) read one song at once from any thread. Every
// allocation is zero-filled and the code relies on it.
#pragma once
#include <stdint.h>
#include "base/limits.h"
#include "song/sample.h"
#include "xm_player.h"

namespace xmplayer {

constexpr uint8_t ENV_ON = 1;
constexpr uint8_t ENV_SUSTAIN = 2;
constexpr uint8_t ENV_LOOP = 4;
constexpr uint16_t FLAG_LINEAR = 1;    // module flags bit 0: linear frequency table
constexpr uint8_t NOTE_KEY_OFF = 255;  // the file's note 97

// One pattern cell: five bytes, no padding between cells.
struct Cell {
  uint8_t note;        // 0 none, 1..96 note, 255 key off; other values as in the file
  uint8_t instrument;  // 0 none, 1..128 (values above 128 are stored as 0)
  uint8_t volume;      // volume-column byte
  uint8_t effect;      // effect command
  uint8_t param;       // effect parameter
};
static_assert(sizeof(Cell) == 5, "Cell must be five bytes");

struct Pattern {
  int32_t num_rows;  // rows (>= 1 after loading); 64 for a pattern the file lacks
  Cell* cells;       // num_rows * num_channels cells; row i, channel j at i * num_channels + j
};

struct EnvelopePoint {
  uint16_t tick;   // ticks from the start of the envelope
  uint16_t value;  // 0..64 in a well-formed file (not clamped)
};

constexpr int ENVELOPE_POINTS = 20;  // room; the file fills at most 12

struct Instrument {
  int32_t num_samples;           // own samples, 0..MAX_SAMPLES
  Sample* samples[MAX_SAMPLES];  // own samples, then &silent_sample
  uint8_t note_sample_map[96];   // slot per note (entry n-1 for note n); >= num_samples: silent
  EnvelopePoint volume_envelope[ENVELOPE_POINTS];
  EnvelopePoint panning_envelope[ENVELOPE_POINTS];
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
extern Instrument empty_instrument;

// The song as loaded. `own_samples` counts the instruments' own samples
// (not the shared silent one); each has an `own_index` 1..own_samples in
// instrument order, the slot of its finetune in a player's table.
struct Song {
  Pattern* patterns;           // num_patterns_alloc entries
  Instrument* instruments;     // num_instruments entries
  int16_t song_length;         // entries of order_table in the song
  int16_t restart_position;    // order to continue at after the last
  int16_t num_channels;        // channels per row, 1..MAX_CHANNELS
  int32_t num_patterns_used;   // 1 + highest pattern in the song's orders
  int32_t num_patterns_alloc;  // entries of `patterns`
  int16_t num_instruments;
  int16_t missing_instruments;  // the last ones, loaded empty: the file ends before or inside them
  uint16_t flags;               // FLAG_LINEAR
  int16_t default_speed;        // ticks per row at play start
  int16_t default_bpm;
  uint8_t order_table[256];
  uint8_t default_global_volume;  // 64
  int32_t own_samples;            // own samples of all instruments
  XmSampleLoader sample_loader;   // what decoded the sample data (null: the file's own coding)
};

// Calls visit(const Sample*) for the own samples of every instrument, in
// instrument order (the shared silent sample is left out): the order of
// their own_index.
template <typename Visit>
void for_each_own_sample(const Song* song, Visit visit) {
  if (!song->instruments) return;
  for (int32_t i = 0; i < song->num_instruments; ++i) {
    const Instrument& instrument = song->instruments[i];
    const int32_t count = instrument.num_samples < 0             ? 0
                          : instrument.num_samples > MAX_SAMPLES ? MAX_SAMPLES
                                                                 : instrument.num_samples;
    for (int32_t s = 0; s < count; ++s) {
      const Sample* sample = instrument.samples[s];
      if (sample && sample != &silent_sample) visit(sample);
    }
  }
}

}  // namespace xmplayer
