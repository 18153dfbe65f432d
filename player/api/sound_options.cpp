// sound_options.cpp — the listener's stereo separation and output gain of a
// module (xm_set_stereo_separation, xm_set_gain_db): chosen, as the reading,
// only while the module neither plays nor renders, so a whole playback and
// its seeks sound one way. The shaping itself is mix/mix_output.cpp.
#include <cmath>

#include "mix/mix_output.h"
#include "replay/player.h"
#include "xm_player.h"

using namespace xmplayer;

namespace {

#if XM_STEREO_GAIN
constexpr bool available = true;
#else
constexpr bool available = false;
#endif

}  // namespace

extern "C" {

int32_t xm_set_stereo_separation(XmModule* module, int32_t percent) {
  if (!module || module->renderer) return 0;
  if (percent < 0 || percent > SEPARATION_MAX) return 0;
  if (!available && percent != SEPARATION_DEFAULT) return 0;
  module->stereo_separation = percent;
  return 1;
}

int32_t xm_get_stereo_separation(const XmModule* module) {
  // A build without the settings leaves the field unset: always 100 there.
  return module && available ? module->stereo_separation : SEPARATION_DEFAULT;
}

int32_t xm_set_gain_db(XmModule* module, float db) {
  if (!module || module->renderer) return 0;
  // EXACT: the nearest tenth of a dB, from db x 10 in double (exact for
  // every float in range) rounded halfway away from zero. NaN and values
  // far out of range fail the first test.
  const double tenths = static_cast<double>(db) * 10.0;
  if (!(tenths > -1000.0 && tenths < 1000.0)) return 0;
  const int32_t n = static_cast<int32_t>(std::lround(tenths));
  if (n < GAIN_TENTHS_MIN || n > GAIN_TENTHS_MAX) return 0;
  if (!available && n != 0) return 0;
  module->gain_tenths_db = n;
  return 1;
}

float xm_get_gain_db(const XmModule* module) {
  // EXACT: one division, the float nearest to the tenths / 10.
  return module ? static_cast<float>(module->gain_tenths_db) / 10.0f : 0.0f;
}

}  // extern "C"
