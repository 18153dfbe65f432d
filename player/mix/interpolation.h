// interpolation.h — how the resampler reads between a sample's values: a
// per-player setting (XmModule::interpolation), chosen while the player
// neither plays nor renders, passed to every mix call. LINEAR is the
// player's own arithmetic, byte for byte as it has always been, and the
// value of a zero-filled player; the others are separate frame loops
// (mix_taps.h), chosen once per mix call.
#pragma once
#include <stdint.h>

namespace xmplayer {

enum class Interpolation : uint8_t {
  LINEAR = 0,   // two values, mix_frame.h
  NEAREST = 1,  // the value nearest the position
  CUBIC = 2,    // four values, a Catmull-Rom spline
  SINC = 3,     // eight values, a Kaiser-windowed sinc from a table
};

}  // namespace xmplayer
