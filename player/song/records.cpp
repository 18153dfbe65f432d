// records.cpp — the two program-wide substitute records. All-zero, never
// allocated, freed or written: no module may change them.
#include "song/records.h"

namespace xmplayer {

Sample silent_sample = {};
Instrument empty_instrument = {};

}  // namespace xmplayer
