// interpolation.cpp — choosing how the mixer reads between a module's sample
// values (xm_set_interpolation): only while the module neither plays nor
// renders, so a whole playback (seeks included) sounds one way.
#include "replay/player.h"
#include "xm_player.h"

using namespace xmplayer;

extern "C" {

int32_t xm_set_interpolation(XmModule* module, int32_t mode) {
  if (!module || module->renderer) return 0;
  switch (mode) {
    case XM_INTERPOLATION_LINEAR: module->interpolation = Interpolation::LINEAR; return 1;
#if XM_INTERPOLATIONS
    case XM_INTERPOLATION_NEAREST: module->interpolation = Interpolation::NEAREST; return 1;
    case XM_INTERPOLATION_CUBIC: module->interpolation = Interpolation::CUBIC; return 1;
    case XM_INTERPOLATION_SINC: module->interpolation = Interpolation::SINC; return 1;
#endif
    default: return 0;
  }
}

int32_t xm_get_interpolation(const XmModule* module) {
  if (!module) return XM_INTERPOLATION_LINEAR;
  switch (module->interpolation) {
    case Interpolation::NEAREST: return XM_INTERPOLATION_NEAREST;
    case Interpolation::CUBIC: return XM_INTERPOLATION_CUBIC;
    case Interpolation::SINC: return XM_INTERPOLATION_SINC;
    default: return XM_INTERPOLATION_LINEAR;
  }
}

}  // extern "C"
