// tick_effects.h — the per-tick effects, for every tick of a row but the first.
#pragma once
#include "replay/player.h"

namespace xmplayer {

void process_tick(XmModule* module);

}  // namespace xmplayer
