// lifecycle.h — what the public entry points share: the player of a
// freshly loaded song, and the end of a player's playback or offline
// render, whichever it has.
#pragma once
#include "replay/player.h"

namespace xmplayer {

// The player of a freshly loaded song (null stays null); the song goes
// when no player can be made for it (the load error then says out of
// memory).
XmModule* player_of(Song* song);

// Ends the player's playback (waiting for the streaming thread) or offline
// render and releases its renderer; nothing happens when it has neither.
void stop_all(XmModule* player);

}  // namespace xmplayer
