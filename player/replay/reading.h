// reading.h — the playback readings: the rules by which the replayer turns a
// song's cells into pitches, volumes and pannings.
//
// STANDARD is the player's own arithmetic, byte for byte as it has always
// been. FT2 plays as FastTracker 2 plays where the two part (note delays,
// key off, instrument and sample memory, portamento, the modulators' tables,
// pattern loops and delays, the pan law, pitch limits, global volume): each
// such difference is one named branch in the replayer, taken only when the
// player's reading is FT2, so the standard reading's paths are untouched.
// The mixer and the streaming design are shared by both.
#pragma once
#include <stdint.h>

namespace xmplayer {

enum class Reading : uint8_t {
  STANDARD = 0,
  FT2 = 1,
};

}  // namespace xmplayer
