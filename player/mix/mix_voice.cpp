// mix_voice.cpp — the resampler: adds one voice to a stretch of the float mix
// buffer (linear interpolation, click-free gain ramps, forward and ping-pong
// loops). Writes only the voice's position, direction, ramp fields and, at
// the end of an unlooped sample, its sample pointer; never gains or samples.
//
// Formats: positions P and steps s are 32.32 fixed point, carried here as a
// uint64 with two's-complement wrap (integer part signed, fraction unsigned);
// ramp levels are integers in 1/256 gain steps; float levels are factors
// where 1.0 stands for a gain of 255. Side a is the right output (the
// second value of a frame), side b the left (the first): panning 255 is
// hard right, as trackers draw it.
//
// Stepping (a null output) runs the same code with the products left out:
// the positions, boundaries, reflections and the serial float additions of
// the ramp levels are those of mixing, so a stepped voice stands exactly
// where a mixed one would.
#include "mix/mix_voice.h"

#include <cmath>

#include "mix/mix_frame.h"
#include "mix/mix_loops.h"
#if XM_INTERPOLATIONS
#include "mix/mix_taps.h"
#endif

namespace xmplayer {

namespace {

using mixer::F255;
using mixer::F256;
using mixer::H;
using mixer::interpolate;
using mixer::position_index;
using mixer::Q;

// The frame loops of a call: the linear ones of the mix path in use, or
// those of another interpolation, which read the sample through the pass's
// TapSource (mix_taps.h). Chosen once per call, never per frame.
struct FrameLoops {
  const MixLoops& linear;
#if XM_INTERPOLATIONS
  const TapLoops* taps;  // null: linear
  TapSource source;      // the pass's, when taps is set
#endif
  uint64_t fixed(const int16_t* data, uint64_t pos, uint64_t delta, float* out, int32_t count, float level_right,
                 float level_left) const {
#if XM_INTERPOLATIONS
    if (taps != nullptr) return taps->fixed(source, pos, delta, out, count, level_right, level_left);
#endif
    return linear.fixed(data, pos, delta, out, count, level_right, level_left);
  }
  uint64_t levels(const int16_t* data, uint64_t pos, uint64_t delta, float* out, int32_t count,
                  const float* levels) const {
#if XM_INTERPOLATIONS
    if (taps != nullptr) return taps->levels(source, pos, delta, out, count, levels);
#endif
    return linear.levels(data, pos, delta, out, count, levels);
  }
};

// Frames of a ramp whose levels are laid out at a time (a stack array).
constexpr int32_t RAMP_CHUNK = 64;

// The output `frames` frames on, or null when stepping (no arithmetic on a
// null pointer).
inline float* advance(float* out, int32_t frames) { return out != nullptr ? out + 2 * frames : nullptr; }

// `count` frames of a ramp: each frame uses the levels as they stand, then
// the levels move by one step. EXACT: the level additions stay serial, in
// single precision; they are made first for a chunk of frames, which then
// go through the frame loop in use.
inline uint64_t mix_ramped(const FrameLoops& loops, const int16_t* data, uint64_t pos, uint64_t delta, float* out,
                           int32_t count, float& level_right, float& level_left, float step_a, float step_b) {
  float la = level_right, lb = level_left;
  if (out == nullptr) {
    // Stepping: the levels still move frame by frame, one rounding per step.
    pos += delta * static_cast<uint64_t>(count > 0 ? count : 0);
    for (; count > 0; --count) {
      la = la + step_a;
      lb = lb + step_b;
    }
    level_right = la;
    level_left = lb;
    return pos;
  }
  float levels[2 * RAMP_CHUNK];
  while (count > 0) {
    const int32_t n = count < RAMP_CHUNK ? count : RAMP_CHUNK;
    for (int32_t k = 0; k < n; ++k) {
      levels[2 * k] = lb;
      levels[2 * k + 1] = la;
      la = la + step_a;
      lb = lb + step_b;
    }
    pos = loops.levels(data, pos, delta, out, n, levels);
    out += 2 * n;
    count -= n;
  }
  level_right = la;
  level_left = lb;
  return pos;
}

// SAFETY: a ping-pong loop starting at value 0 reflects a backward pass that
// ends exactly on 0 to the position one unit of 2^-32 below 0 (index -1).
// That frame would read the value before the sample with a weight of about
// 0.0001; data[0] stands in for it, so the frame plays data[0]. Only the
// first frame of a pass can sit there (the next step leaves it), so the
// check is made once per pass, not per frame.
inline void mix_frame_before_start(const int16_t* data, uint64_t pos, float* out, float level_right, float level_left) {
  if (out == nullptr) return;
  const float x = interpolate(data[0], data[0], static_cast<uint32_t>(pos));
  out[0] = out[0] + x * level_left;
  out[1] = out[1] + x * level_right;
}

inline bool before_start(uint64_t pos) { return static_cast<int64_t>(pos) < 0; }

// Ping-pong reflection at the boundary just reached in `direction`: each
// reflection is P = 2 B 2^32 - P - 1, alternating between the loop end
// (turning backward) and the loop start (turning forward) until the
// position lies inside. Two successive reflections move P by exactly
// 2 L 2^32, so whole periods of the excess are removed first; that keeps
// a step far longer than the loop from taking many rounds.
inline void reflect(uint64_t& pos, int32_t& direction, uint64_t start_fp, uint64_t end_fp, uint32_t loop_length) {
  bool at_end = direction != VOICE_BACKWARD;
  if (loop_length < (uint32_t{1} << 31)) {
    const uint64_t period = uint64_t{loop_length} << 33;
    if (at_end) {
      const uint64_t excess = pos - end_fp;  // P - E 2^32 >= 0
      if (excess >= period) pos = end_fp + excess % period;
    } else {
      const uint64_t excess = start_fp - pos;  // S 2^32 - P >= 0; more reflections while > 2 L 2^32
      if (excess > period) pos = start_fp - ((excess - 1) % period + 1);
    }
  }
  for (;;) {
    if (at_end) {
      pos = 2 * end_fp - pos - 1;
      direction = VOICE_BACKWARD;
      if (static_cast<int64_t>(pos) >= static_cast<int64_t>(start_fp)) return;  // i >= loop_start
      at_end = false;
    } else {
      pos = 2 * start_fp - pos - 1;
      direction = VOICE_FORWARD;
      if (static_cast<int64_t>(pos) < static_cast<int64_t>(end_fp)) return;  // i < loop end
      at_end = true;
    }
  }
}

// The call mixes nothing from its first frame, on a forward loop, moving
// forward from a position at or after the sample's start, with no ramp
// running and none to start (each gain equal to its level's whole gain
// steps): either silent (both gains and both ramp levels zero) or stepped
// (no output).
inline bool unmixed_forward_call(const Voice* voice, bool stepping, uint8_t loop_mode, uint64_t pos, int32_t frames) {
  const bool silent =
      voice->gain_right == 0 && voice->gain_left == 0 && voice->ramp_level_right == 0 && voice->ramp_level_left == 0;
  const bool settled =
      voice->gain_right - voice->ramp_level_right / 256 == 0 && voice->gain_left - voice->ramp_level_left / 256 == 0;
  return (silent || stepping) && settled && loop_mode == LOOP_FORWARD && voice->ramp_remaining == 0 &&
         voice->direction != VOICE_BACKWARD && !before_start(pos) && frames > 0;
}

// (offset + frames x step) mod loop_fp into `result`, when the sum fits 64
// bits (false otherwise: the caller walks the passes instead).
inline bool step_offset(uint64_t offset, int32_t frames, uint64_t step, uint64_t loop_fp, uint64_t& result) {
  uint64_t moved, sum;
  if (__builtin_mul_overflow(static_cast<uint64_t>(frames), step, &moved)) return false;
  if (__builtin_add_overflow(offset, moved, &sum)) return false;
  result = sum % loop_fp;
  return true;
}

// The ramp fields as such a call's passes leave them: the target at the
// gains, no step, the levels and the frames left as they were.
inline void settle_unmixed(Voice* voice) {
  voice->ramp_target_right = voice->gain_right;
  voice->ramp_target_left = voice->gain_left;
  voice->ramp_step_right = 0.0f;
  voice->ramp_step_left = 0.0f;
}

}  // namespace

void mix_voice(Voice* voice, float* out, int32_t frames, const Geometry& geometry, Interpolation interpolation) {
  Sample* const sample = voice->sample;
  if (sample == nullptr || frames <= 0) return;

  // Per call: the sample's loop, the step and the geometry.
  // SAFETY: the loader keeps loop_start + loop_length <= length, a loop at
  // least one value long, and the value at the loop end readable.
  const int16_t* const data = sample->data;
  const uint32_t loop_start = sample->loop_start;
  const uint32_t loop_length = sample->loop_length;
  const uint64_t start_fp = uint64_t{loop_start} << 32;
  const uint64_t end_fp = (uint64_t{loop_start} + loop_length) << 32;
  const uint8_t loop_mode = sample->loop_mode;
  // The step is never 0: the voice update floors the frequency at 100 Hz,
  // which gives a step above 0 at every supported rate.
  const uint64_t step = (uint64_t{static_cast<uint32_t>(voice->step_int)} << 32) | voice->step_frac;
  const int32_t length_of_ramp = geometry.ramp_length;
  const float ramp_inverse = geometry.ramp_length_inverse;
  const int32_t gain_right = voice->gain_right;
  const int32_t gain_left = voice->gain_left;
  // EXACT: the gain factors of settled frames, gain x Q in single precision.
  const float gain_level_a = static_cast<float>(gain_right) * Q;
  const float gain_level_b = static_cast<float>(gain_left) * Q;

  // Voice state in locals for the whole call.
  uint64_t pos = (uint64_t{static_cast<uint32_t>(voice->position)} << 32) | voice->position_frac;
  int32_t direction = voice->direction;
  int32_t ramp_target_right = voice->ramp_target_right;
  int32_t ramp_target_left = voice->ramp_target_left;
  int32_t ramp_level_right = voice->ramp_level_right;
  int32_t ramp_level_left = voice->ramp_level_left;
  float ramp_step_right = voice->ramp_step_right;
  float ramp_step_left = voice->ramp_step_left;
  int32_t ramp_remaining = voice->ramp_remaining;
  uint8_t looped = voice->looped;

  // A silent or stepped voice on a forward loop with no ramp to start:
  // every frame of the call is stepped, not mixed. Its position
  // then needs no pass by pass walk: wrapping keeps the fraction and takes
  // whole loop lengths off, so once the position has reached the loop end,
  // the offset from the loop start is the stepped offset modulo the loop
  // length in 32.32 units — the same value the passes reach.
  if (unmixed_forward_call(voice, out == nullptr, loop_mode, pos, frames)) {
    const uint64_t loop_fp = uint64_t{loop_length} << 32;
    uint64_t offset = 0;  // from the loop start, after the first boundary
    bool stepped = false;
    if (static_cast<int64_t>(end_fp - pos) <= 0) {
      stepped = step_offset((pos - start_fp) % loop_fp, frames, step, loop_fp, offset);
    } else {
      const uint64_t to_boundary = (end_fp - pos - 1) / step + 1;
      if (to_boundary > static_cast<uint64_t>(frames)) {
        pos += static_cast<uint64_t>(frames) * step;  // the boundary is not reached
        voice->position = position_index(pos);
        voice->position_frac = static_cast<uint32_t>(pos);
        settle_unmixed(voice);
        return;
      }
      const uint64_t reached = pos + to_boundary * step - start_fp;
      stepped = step_offset(reached % loop_fp, frames - static_cast<int32_t>(to_boundary), step, loop_fp, offset);
    }
    if (stepped) {
      pos = start_fp + offset;
      voice->looped = 1;  // the loop end was reached
      voice->position = position_index(pos);
      voice->position_frac = static_cast<uint32_t>(pos);
      settle_unmixed(voice);
      return;
    }
  }

  // The frame loops in use, looked up once for the call.
#if XM_INTERPOLATIONS
  const MixLoops& linear = mix_loops();
  FrameLoops loops{linear, tap_loops(interpolation, linear), {}};
#else
  (void)interpolation;
  const FrameLoops loops{mix_loops()};
#endif
  int32_t remaining = frames;
  bool ended = false;
  for (;;) {
    // 1-2. The span, cut at the frame after which the position reaches or
    // passes the boundary of the direction of travel.
    int32_t span = remaining;
    bool boundary_reached = false;
    const bool forward = direction != VOICE_BACKWARD;
    // 64-bit signed distance (formed with wrap-around, no overflow).
    const int64_t distance = static_cast<int64_t>(forward ? end_fp - pos : pos - start_fp);
    if (distance <= 0) {
      span = 0;
      boundary_reached = true;
    } else {
      // ceil(D / s) without forming D + s - 1, which could overflow.
      const uint64_t frames_to_boundary = (static_cast<uint64_t>(distance) - 1) / step + 1;
      if (frames_to_boundary <= static_cast<uint64_t>(span)) {
        span = static_cast<int32_t>(frames_to_boundary);
        boundary_reached = true;
      }
    }
    const int32_t span_before_ramp = span;
#if XM_INTERPOLATIONS
    if (loops.taps != nullptr) loops.source = tap_source(sample, looped != 0 || !forward);
#endif

    // 4. Ramp decision: go on with the running ramp, or start a new one
    // from the levels where they are when either gain has changed.
    int32_t ramp_frames;
    float step_a, step_b;
    if (ramp_remaining != 0 && gain_right == ramp_target_right && gain_left == ramp_target_left) {
      ramp_frames = ramp_remaining;
      step_a = ramp_step_right;
      step_b = ramp_step_left;
    } else {
      ramp_target_right = gain_right;
      ramp_target_left = gain_left;
      ramp_frames = 0;
      const int32_t delta_a = gain_right - ramp_level_right / 256;
      const int32_t delta_b = gain_left - ramp_level_left / 256;
      // EXACT: (da x Q) x (1 / ramp_length), each product rounded to float.
      step_a = delta_a != 0 ? static_cast<float>(delta_a) * Q * ramp_inverse : 0.0f;
      step_b = delta_b != 0 ? static_cast<float>(delta_b) * Q * ramp_inverse : 0.0f;
      ramp_step_right = step_a;
      ramp_step_left = step_b;
      if (delta_a != 0 || delta_b != 0) ramp_frames = length_of_ramp;
    }
    if (ramp_frames > 0) {
      ramp_remaining = ramp_frames;
      if (ramp_frames < span) span = ramp_frames;
    }

    // 5. The frames.
    const uint64_t delta = forward ? step : uint64_t{0} - step;
    // EXACT: levels in 1/256 gain steps to factors, (level x H) x Q.
    float level_right = static_cast<float>(ramp_level_right) * H * Q;
    float level_left = static_cast<float>(ramp_level_left) * H * Q;
    int32_t done = 0;
    if (ramp_frames == 0) {
      // Settled: pairs at the gains; an odd last frame at the levels (the
      // ramp path with steps 0), which equal the gains once a ramp is over.
      //
      // Frames whose two levels are zero are stepped, not mixed: each of
      // their products is a zero, and adding a zero of either sign to the
      // mix buffer leaves it as it is (the buffer starts at +0, and a sum
      // in round-to-nearest is -0 only when both addends are). The
      // position moves as the frames would move it, in one multiplication
      // (mod 2^64, as repeated additions wrap).
      const int32_t paired = span & ~1;
      const bool gains_silent = out == nullptr || (gain_level_a == 0.0f && gain_level_b == 0.0f);
      const bool levels_silent = out == nullptr || (level_right == 0.0f && level_left == 0.0f);
      if (span > 0 && before_start(pos)) {
        if (paired > 0) {
          if (!gains_silent) mix_frame_before_start(data, pos, out, gain_level_a, gain_level_b);
        } else if (!levels_silent) {
          mix_frame_before_start(data, pos, out, level_right, level_left);
        }
        pos += delta;
        done = 1;
      }
      if (paired > done) {
        if (gains_silent) {
          pos += static_cast<uint64_t>(paired - done) * delta;
        } else {
          pos = loops.fixed(data, pos, delta, advance(out, done), paired - done, gain_level_a, gain_level_b);
        }
        done = paired;
      }
      if (done < span) {
        if (levels_silent) {
          pos += delta;
        } else {
          pos = loops.fixed(data, pos, delta, advance(out, done), 1, level_right, level_left);
        }
      }
    } else {
      if (span > 0 && before_start(pos)) {
        mix_frame_before_start(data, pos, out, level_right, level_left);
        pos += delta;
        level_right = level_right + step_a;
        level_left = level_left + step_b;
        done = 1;
      }
      pos =
          mix_ramped(loops, data, pos, delta, advance(out, done), span - done, level_right, level_left, step_a, step_b);

      // 6. After a ramped span: the levels reached, rounded to 1/256 steps.
      if (span > 0) {
        // EXACT: (La x 255) x 256 in single precision, then to the nearest
        // integer, ties to even (lrint in the default rounding mode).
        ramp_level_right = static_cast<int32_t>(std::lrint(level_right * F255 * F256));
        ramp_level_left = static_cast<int32_t>(std::lrint(level_left * F255 * F256));
      }
      ramp_remaining = ramp_frames - span;
      if (ramp_remaining == 0) {
        ramp_step_right = 0.0f;
        ramp_step_left = 0.0f;
        ramp_level_right = gain_right * 256;
        ramp_level_left = gain_left * 256;
        if (span < span_before_ramp) {
          // The ramp's end cut the pass short: go on with the frames left.
          out = advance(out, span);
          remaining -= span;
          continue;
        }
      }
    }
    out = advance(out, span);
    remaining -= span;

    // 7-8. The boundary: wrap, reflect, or end the voice.
    if (!boundary_reached) break;  // the span was the rest of the stretch
    looped = 1;                    // (an unlooped sample ends here: the voice goes idle)
    if (loop_mode == LOOP_FORWARD) {
      // Back by whole loop lengths until below the loop end; the fraction
      // stays. One remainder does what repeated subtraction would.
      const uint32_t index = static_cast<uint32_t>(position_index(pos));
      const uint32_t loop_end = loop_start + loop_length;
      if (index >= loop_end) {
        // Mostly less than one loop beyond the end: one subtraction then
        // equals the remainder.
        const uint32_t beyond = index - loop_start;
        const uint32_t wrapped =
            loop_start + (beyond - loop_length < loop_length ? beyond - loop_length : beyond % loop_length);
        pos = (uint64_t{wrapped} << 32) | static_cast<uint32_t>(pos);
      }
    } else if (loop_mode == LOOP_PINGPONG) {
      reflect(pos, direction, start_fp, end_fp, loop_length);
    } else {
      ended = true;
      break;
    }
    if (remaining == 0) break;
  }

  if (ended) {
    voice->sample = nullptr;
    voice->position = 0;
    voice->position_frac = 0;
  } else {
    voice->position = position_index(pos);
    voice->position_frac = static_cast<uint32_t>(pos);
  }
  voice->direction = direction;
  voice->looped = looped;
  voice->ramp_target_right = ramp_target_right;
  voice->ramp_target_left = ramp_target_left;
  voice->ramp_level_right = ramp_level_right;
  voice->ramp_level_left = ramp_level_left;
  voice->ramp_step_right = ramp_step_right;
  voice->ramp_step_left = ramp_step_left;
  voice->ramp_remaining = ramp_remaining;
}

}  // namespace xmplayer
