// audio_geometry.h — program-wide buffer geometry derived from the output
// rate, set by xm_audio_open (and by offline rendering). Read by the clock
// (mix_rate), the voice update (mix_rate), the resampler (ramp_length,
// ramp_length_inverse) and the streaming code.
#pragma once
#include <stdint.h>

extern int32_t mix_rate;             // output frames per second
extern int32_t block_frames;         // frames per ring block: (rate / 50 + 3) & ~3
extern int32_t buffer_ms;            // 1000: base of the ring length
extern int32_t buffer_frames;        // block_frames * (buffer_ms / 20) * 2 (100 blocks)
extern float seconds_per_sample;     // 1 / rate, single precision
extern int32_t ramp_length;          // rate * 128 / 44100 frames
extern float ramp_length_inverse;    // 1 / ramp_length, single precision

// 1 when `rate` is within XM_RATE_MIN..XM_RATE_MAX.
int xm_rate_supported(int32_t rate);
// Sets block_frames .. ramp_length_inverse for `rate` (mix_rate is set by the caller).
void xm_set_geometry(int32_t rate);
