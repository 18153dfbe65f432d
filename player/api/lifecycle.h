// lifecycle.h — what the public entry points share: the end of a player's
// playback or offline render, whichever it has.
#pragma once
#include "replay/player.h"

namespace xmplayer {

// Ends the player's playback (waiting for the streaming thread) or offline
// render and releases its renderer; nothing happens when it has neither.
void stop_all(XmModule* player);

}  // namespace xmplayer
