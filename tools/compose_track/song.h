// The demo tune "Copper Vale Glow": A minor, 130 BPM, eleven channels, about
// 87 seconds from the top and looping back to its first verse (order 2).
#pragma once

#include "xm_writer.h"

namespace compose {

xmw::Module make_track();

}  // namespace compose
