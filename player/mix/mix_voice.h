// mix_voice.h — the mixer's voices and its three operations: the resampler
// (mix_voice), block mixing (mix_voices) and the float-to-PCM conversion.
// Each module holds its own table of voices (XmModule::voices). Voices are
// written only by update_voice (replay/) and the resampler; touched only
// by the thread that renders the module.
//
// Fixed-point formats: sample positions and steps are 32.32 (signed integer
// part, unsigned 32-bit fraction); ramp levels are 1/256 gain steps; gains
// are integers 0..127 where 255 would pass a sample through unchanged.
#pragma once
#include <stdint.h>
#include "base/limits.h"
#include "song/sample.h"
#include "mix/mix_geometry.h"
#include "mix/interpolation.h"

namespace xmplayer {

constexpr int32_t VOICE_FORWARD = 1;
constexpr int32_t VOICE_BACKWARD = 2;
constexpr int MIXED_VOICES_NARROW = 64;  // the voices of modules of up to 32 channels

// Voice pairs: channel i sounds on voice i or its partner i + offset. Modules
// of up to 32 channels pair v with v + 32 and mix voices 0..63; larger ones
// (up to 64 channels) pair v with v + 64 and mix voices 0..127.
constexpr int32_t voice_pair_offset(int32_t channels) { return channels <= 32 ? 32 : 64; }
constexpr int32_t mixed_voices(int32_t channels) { return 2 * voice_pair_offset(channels); }

struct Voice {
  int32_t index;              // own index in its module's voice table
  int32_t volume;             // last computed, 0..127
  int32_t frequency;          // Hz last computed, before the 100 Hz floor
  int32_t panning;            // last computed, 0..255
  int32_t target_volume;      // = volume; what the gains are made from
  int32_t target_panning;     // = panning
  uint32_t start_offset;      // sample index for the next trigger (9xx)
  Sample* sample;             // null = idle
  int32_t gain_right;         // target_volume * target_panning / 255 (right, 2nd value)
  int32_t gain_left;          // target_volume * (255 - target_panning) / 255 (left, 1st value)
  int32_t position;           // integer part of the play position
  uint32_t position_frac;     // fraction, units of 2^-32
  uint32_t step_frac;         // fraction of the step per output frame
  int32_t step_int;           // integer part of the step
  int32_t direction;          // VOICE_FORWARD / VOICE_BACKWARD
  int32_t ramp_target_right;  // gain_right the current ramp heads for
  int32_t ramp_target_left;
  int32_t ramp_level_right;  // current level, 1/256 gain steps
  int32_t ramp_level_left;
  float ramp_step_right;  // level change per frame, units of a gain of 255
  float ramp_step_left;
  int32_t ramp_remaining;  // frames left in the ramp; 0 = settled
  // 1 once the voice has passed its loop's end since its trigger (wrapped or
  // turned): the loop's own values then precede the loop start for the
  // interpolations that read before the position (mix_taps.h).
  uint8_t looped;
};

// Every field of the MAX_VOICES voices zero, then index i and step_int 1.
void reset_voices(Voice* voices);

// Adds one voice to `frames` (>= 1) float frames at `out`, with the ramp
// length of `geometry`. With `out` null the voice is stepped instead: its
// position, direction, ramp levels, ramp frames and end advance exactly as
// mixing the same frames would advance them, and nothing is written.
// `interpolation` chooses the frame loops (interpolation.h); stepping is
// the same for all.
void mix_voice(Voice* voice, float* out, int32_t frames, const Geometry& geometry,
               Interpolation interpolation = Interpolation::LINEAR);
// Steps the voice by `*frames` frames (in calls of at most INT32_MAX) and
// sets `*frames` to 0.
void mix_catch_up(Voice* voice, int64_t* frames, const Geometry& geometry);
// Adds voices 0..count-1 of `voices` (at most MAX_VOICES), in index
// order, each over the whole stretch. A voice whose `muted` entry is
// non-zero (muted may be null: none) is stepped, not mixed; with `out` null
// every voice is stepped.
void mix_voices(Voice* voices, const uint8_t* muted, float* out, int32_t frames, const Geometry& geometry,
                int32_t count, Interpolation interpolation = Interpolation::LINEAR);
// 2 * frames floats to int16: nearest, ties to even, saturated.
void mix_to_pcm16(int16_t* pcm, const float* floats, int32_t frames);

}  // namespace xmplayer
