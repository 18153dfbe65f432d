// mix_voice_table.cpp — the reset of a voice table (a module's own, reset by
// play start and the song-length dry run while nothing renders the module).
#include <cstring>
#include "mix/mix_voice.h"

namespace xmplayer {

void reset_voices(Voice* voices) {
  std::memset(voices, 0, sizeof(Voice) * MAX_VOICES);
  for (int i = 0; i < MAX_VOICES; ++i) {
    voices[i].index = i;
    voices[i].step_int = 1;
  }
}

}  // namespace xmplayer
