// xm_module_checks.h — the promises the loader makes about every module it
// returns, checked by the fuzz targets and by the regression-corpus test.
// Header-only; reads the records, touches every byte that a later reader may
// touch (so a sanitizer sees a short allocation), writes nothing.
#pragma once
#include <stdint.h>

#include "replay/player.h"

using namespace xmplayer;

// Empty string when the module keeps every promise, else what it breaks.
inline const char* xm_check_loaded_module(const XmModule* m) {
  // The order of the checks matters: counts proved here bound the indexing further down.
  if (m->song->num_channels < 1 || m->song->num_channels > 64) return "num_channels outside 1..64";
  if (m->song->song_length < 1 || m->song->song_length > 256) return "song_length outside 1..256";
  if (m->song->restart_position < 0 || m->song->restart_position >= m->song->song_length)
    return "restart_position outside the song";
  if (m->song->default_bpm < 1) return "default_bpm below 1";
  if (m->song->num_patterns_alloc < m->song->num_patterns_used) return "fewer patterns than the song uses";
  if (!m->song->patterns && m->song->num_patterns_alloc > 0) return "patterns missing";
  for (int o = 0; o < m->song->song_length; ++o)
    if (m->song->order_table[o] >= m->song->num_patterns_alloc) return "order names a pattern that does not exist";
  // The total itself means nothing; adding to it is what makes the reads of the data's ends
  // happen.
  uint32_t sum = 0;
  for (int32_t p = 0; p < m->song->num_patterns_alloc; ++p) {
    const Pattern& pat = m->song->patterns[p];
    if (pat.num_rows < 1) return "pattern without rows";
    if (!pat.cells) return "pattern without cells";
    // With at least one row and one channel the last index cannot be negative: 64 rows of 4
    // channels read cells 0 and 255.
    const int64_t cells = int64_t{pat.num_rows} * m->song->num_channels;
    sum += pat.cells[0].note + pat.cells[cells - 1].param;
  }
  if (m->song->num_instruments < 0) return "negative instrument count";
  if (m->song->num_instruments > 0 && !m->song->instruments) return "instruments missing";
  if (m->song->missing_instruments < 0 || m->song->missing_instruments > m->song->num_instruments)
    return "missing_instruments outside 0..num_instruments";
  for (int32_t i = 0; i < m->song->num_instruments; ++i) {
    const Instrument& in = m->song->instruments[i];
    if (in.num_samples < 0 || in.num_samples > MAX_SAMPLES) return "num_samples outside 0..32";
    // Missing instruments are the last ones: with 31 declared and 30 missing, indexes 1 to 30 must
    // be without samples.
    if (i >= m->song->num_instruments - m->song->missing_instruments && in.num_samples != 0)
      return "a missing instrument has samples";
    if (in.volume_env_points > 12 || in.panning_env_points > 12) return "more than 12 envelope points";
    if (in.volume_env_points < 2 && in.volume_env_flags) return "volume envelope on with fewer than 2 points";
    if (in.panning_env_points < 2 && in.panning_env_flags) return "panning envelope on with fewer than 2 points";
    for (int s = 0; s < MAX_SAMPLES; ++s) {
      const Sample* x = in.samples[s];
      if (!x) return "null sample slot";
      // Slots past num_samples share the one silent_sample, so no slot is ever null; an
      // instrument's own slots must not point at it.
      if (s >= in.num_samples) {
        if (x != &silent_sample) return "spare slot is not the silent sample";
        continue;
      }
      if (x == &silent_sample) return "own slot is the silent sample";
      // Summed in 64 bits, because a 32-bit sum could wrap and pass: 0xFFFFFFF0 + 0x20 would
      // become 0x10.
      if (uint64_t{x->loop_start} + x->loop_length > x->length) return "loop past the sample";
      if ((x->length == 0) != (x->data == nullptr)) return "data and length disagree";
      // Holds for unlooped samples too: with data present, loop_length is nonzero even under
      // LOOP_NONE.
      if (x->length > 0 && x->loop_length == 0) return "empty loop on a sample with data";
      if (x->loop_mode != LOOP_NONE && x->loop_mode != LOOP_FORWARD && x->loop_mode != LOOP_PINGPONG)
        return "unknown loop mode";
      if (x->data) {
        if (x->bits != 16) return "data not converted to 16 bits";
        // Eight values past the end must be readable and zero, except the one at the loop end of a
        // looped sample. As the loop cannot pass the sample, that is only ever the first: length
        // 100 with a loop of 80 from 20 frees data[100], while 101 to 107 stay zero. A loop ending
        // at 90 frees none.
        for (uint32_t k = x->length; k < x->length + 8; ++k)
          if (x->data[k] != 0 && !(x->loop_mode != LOOP_NONE && k == x->loop_start + x->loop_length))
            return "spare value after the sample is not zero";
        sum += static_cast<uint16_t>(x->data[0]);
      }
    }
  }
  (void)sum;
  return "";
}
