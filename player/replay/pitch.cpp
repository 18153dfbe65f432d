// pitch.cpp — note to period in the module's two frequency modes. Owns no
// state and writes nothing; row processing and the arpeggio call it.
// Periods are signed 32-bit: linear 64 per semitone (7680 at note 0), Amiga
// 27392 at note 0 halving per octave. Finetune: 128 units per semitone.
#include "replay/pitch.h"

#include <math.h>

namespace xmplayer {

namespace {

// Base Amiga period of note k: 13.375 * 2^((132 - k) / 12), truncated.
// EXACT: the exponent is the integer 132 - k divided by 12 in double, the
// power is the library's double pow, the product is truncated toward zero.
// Neighbouring notes form their exponent the same way (from k - 1, k + 1),
// never by scaling P(k), so every note rounds on its own.
inline int32_t base_period(int32_t k) {
  const double exponent = static_cast<double>(132 - k) / 12.0;
  const double period = 13.375 * pow(2.0, exponent);
  // SAFETY: the replayer passes notes 0..270 (real_note plus an arpeggio
  // offset); a note below about -190 would overflow the conversion, which is
  // undefined. Such a note gets the largest period instead.
  if (period >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(period);
}

}  // namespace

int32_t amiga_period(int32_t note, int32_t finetune) {
  const int32_t p0 = base_period(note);
  if (finetune < 0 && note != 0) {
    // Toward the note below (a larger period). EXACT: the division by 128
    // truncates toward zero, so the correction rounds toward p0.
    const int32_t p1 = base_period(note - 1);
    return p0 - ((p0 - p1) * -finetune) / 128;
  }
  // Finetune >= 0, and also a negative finetune at note 0, which has no
  // note below: it is scaled by the interval to note 1 and still lengthens
  // the period (the product is then positive).
  const int32_t p1 = base_period(note + 1);
  return p0 + ((p1 - p0) * finetune) / 128;
}

int32_t linear_period(uint8_t note, int32_t finetune) {
  // EXACT: finetune / 2 truncates toward zero (-1 gives 0, -3 gives -1).
  return 7680 - finetune / 2 - static_cast<int32_t>(note) * 64;
}

}  // namespace xmplayer
