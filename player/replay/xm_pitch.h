// xm_pitch.h — note to period in both frequency modes.
#pragma once
#include <stdint.h>

// Amiga period of 0-based note `note` with finetune (128 per semitone).
int32_t xm_amiga_period(int32_t note, int32_t finetune);

// Linear period: 7680 - finetune / 2 - note * 64 (note as the unsigned real_note).
int32_t xm_linear_period(uint8_t note, int32_t finetune);
