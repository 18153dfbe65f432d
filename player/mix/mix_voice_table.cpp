// mix_voice_table.cpp — the program-wide voice table and its reset. Written
// by xm_update_voice and the resampler on the rendering thread; reset by
// xm_audio_open and play start on the application thread while stopped.
#include <cstring>
#include "mix/mix_voice.h"

MixVoice xm_voices[XM_NUM_VOICES];

void xm_reset_voices(void) {
  std::memset(xm_voices, 0, sizeof(xm_voices));
  for (int i = 0; i < XM_NUM_VOICES; ++i) {
    xm_voices[i].index = i;
    xm_voices[i].step_int = 1;
  }
}
