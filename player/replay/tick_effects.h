// tick_effects.h — the per-tick effects, for every tick of a row but the first.
#pragma once
#include "replay/player.h"

namespace xmplayer {

void process_tick(XmModule* module);

// FT2 reading: one tick of Rxy's count: FT2 counts the ticks since the last
// retrigger (Channel::ft2_retrig_count) and retriggers when the count
// reaches the interval y, rather than on the ticks divisible by y; the
// count goes on across rows, and tick 0 counts too unless the volume column
// sets a volume above 0 (row processing calls this then).
void ft2_multi_retrig_step(Channel* channel);

}  // namespace xmplayer
