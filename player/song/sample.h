// sample.h — the sample record of a loaded module, and the shared silent
// sample. Owned by the song (the parser fills it, release_song frees it); the replayer only
// writes `finetune` (E5y); the mixer reads it through its voices. Kept apart
// from the other module records so that mix/ can read samples without
// seeing patterns or instruments.
#pragma once
#include <stdint.h>

namespace xmplayer {

// loop_mode values: single bits, not 0/1/2.
constexpr uint8_t LOOP_NONE = 1;
constexpr uint8_t LOOP_FORWARD = 2;
constexpr uint8_t LOOP_PINGPONG = 4;

// One sample, always 16-bit once loaded. Allocated zero-filled.
struct Sample {
  int16_t* data;         // length + 8 values; the 8 after the sample are 0, and a
                         // looping sample has a guard at loop_start + loop_length.
                         // Null when length is 0.
  uint32_t length;       // in values
  uint32_t loop_start;   // first value of the loop (0 without a loop)
  uint32_t loop_length;  // values in the loop (= length without a loop); 0 only
                         // when length is 0. SAFETY: the loader guarantees
                         // loop_start + loop_length <= length.
  uint8_t volume;        // default volume 0..64 (not clamped)
  int8_t finetune;       // -128..127, 128 per semitone, as loaded (a player's E5y writes its own table)
  int32_t panning;       // default panning 0..255
  uint8_t bits;          // while loading: 8, 16, or 4 for ModPlug ADPCM data; 16 once converted
  uint8_t loop_mode;     // LOOP_NONE / FORWARD / PINGPONG (0 in the silent sample)
  int8_t relative_note;  // semitones added to every note played with it
  char name[23];         // the file's 22 bytes as they are (code page of the tracker), NUL-ended
  int32_t own_index;     // 1.. in instrument order: the slot of its finetune in a player's table; 0 silent
};

// Program-wide all-zero sample: stands in for a missing sample, so that no
// reader tests for one. Never allocated, never freed, never written.
extern Sample silent_sample;

}  // namespace xmplayer
