// pitch.h — note to period in both frequency modes.
#pragma once
#include <stdint.h>

namespace xmplayer {

// Amiga period of 0-based note `note` with finetune (128 per semitone).
int32_t amiga_period(int32_t note, int32_t finetune);

// Linear period: 7680 - finetune / 2 - note * 64 (note as the unsigned real_note).
int32_t linear_period(uint8_t note, int32_t finetune);

}  // namespace xmplayer
