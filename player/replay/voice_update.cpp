// voice_update.cpp — turns a channel's state at the end of a tick into
// its voice's numbers: the 32.32 step per output frame and the two integer
// gains, and moves a retriggered channel to its partner voice so that the
// old sound fades out. Writes the channel's `voice` and FREQ bit and the
// voices of the pair; reads the module's flags and global volume only.
//
// Units: periods as in the pitch code (linear: 64 per semitone, 4608 =
// 8363 Hz); voice volumes 0..127; panning 0..255; steps 32.32 fixed point.
#include "replay/voice_update.h"

#include <cmath>
#include <cstdint>

#include "mix/mix_voice.h"
#include "replay/pure_table.h"

namespace xmplayer {

namespace {

// The other voice of v's pair, in the same voice table: v + offset below
// the offset, v - offset at or above it. The offset is 32 for modules of up
// to 32 channels (channels sound on voices 0..63) and 64 above (voices
// 0..127).
Voice* partner_of(Voice* v, const XmModule* module) {
  const int32_t offset = voice_pair_offset(module->song->num_channels);
  const int32_t i = v->index;
  return v + (i <= offset - 1 ? offset : -offset);
}

// EXACT: signed 32-bit divisions truncating toward zero.
void set_gains(Voice* v) {
  v->gain_right = v->target_volume * v->target_panning / 255;
  v->gain_left = v->target_volume * (255 - v->target_panning) / 255;
}

// EXACT: trunc(level x (volume + delta) x fade x global x 255 / 2^35). The
// product is formed exactly in 64-bit integers: with the producers' bounds
// (envelope level < 2^16, volume + delta within +-1024, fade <= 65536,
// global volume < 256) it stays below 2^51, and x 255 below 2^59. The
// signed division truncates toward zero, as the formula does for a
// negative volume sum. Full scale 64 x 64 x 65536 x 64 gives 127.
int32_t voice_volume(const Channel* channel, const XmModule* module) {
  const int64_t product = int64_t{channel->volume_env.level} * (int64_t{channel->volume} + channel->volume_delta) *
                          int64_t{channel->fadeout_volume} * int64_t{module->clock.global_volume};
  return static_cast<int32_t>(product * 255 / (int64_t{1} << 35));
}

// EXACT: double exponent ((4608 - period) + delta) / 768 and the library's
// pow, truncated toward zero. A result outside int32 gives -2^31, as a
// hardware truncation would; the floor then makes it 100 Hz.
int32_t linear_frequency(int64_t exponent_sum) {
  const double f = 8363.0 * std::pow(2.0, static_cast<double>(exponent_sum) / 768.0);
  if (!(f < 2147483648.0)) return INT32_MIN;  // pow is positive
  return static_cast<int32_t>(f);
}

// Exponent sums of every note with vibrato, arpeggio and slides within a few
// octaves of the table's range (the results there are 5 Hz .. 14 MHz).
PureTable<-8192, 8191> linear_frequencies;

// FT2 reading: the exponent of a linear period as FT2 forms it. Its period
// is 16-bit (the slides down wrap at 65536), and its frequency is a value
// of a 768-step octave shifted right by 14 - octave, the octave counted up
// from period 9216 + 767 and the shift taken mod 32, as the processor takes
// it. Periods 0..9216 give the usual 4608 - period; beyond, the octave
// wraps: the shift grows to 31, giving near silence, then falls through 0,
// giving the strange high pitches at extreme lows.
int64_t ft2_linear_exponent(const Channel* channel) {
  const uint32_t period = static_cast<uint32_t>(channel->period - channel->period_delta) & 0xFFFFu;
  const uint32_t inverse = (9216u - period) & 0xFFFFu;
  const int32_t octave = static_cast<int32_t>(inverse / 768);
  const int32_t shift = (14 - octave) & 31;
  return static_cast<int64_t>(inverse % 768) + 768 * (8 - shift);
}

// FT2 reading: a final 16-bit period of 0 has no frequency in FT2 (the
// voice stands on its sample value), where the standard reading keeps the
// voice's old frequency.
bool ft2_period_is_zero(const Channel* channel, const XmModule* module) {
  const int32_t period = (module->song->flags & FLAG_LINEAR) != 0 ? channel->period - channel->period_delta
                                                                  : channel->period + channel->period_delta;
  return (period & 0xFFFF) == 0;
}

// The playback frequency in Hz, before the 100 Hz floor. `period_sum` is
// period + period_delta, not 0 (the caller's guard).
int32_t voice_frequency(const Channel* channel, int64_t period_sum, const XmModule* module) {
  if ((module->song->flags & FLAG_LINEAR) != 0) {
    const int64_t exponent_sum =
        ft2_reading(module) ? ft2_linear_exponent(channel) : (int64_t{4608} - channel->period) + channel->period_delta;
    if (exponent_sum < INT32_MIN || exponent_sum > INT32_MAX) return linear_frequency(exponent_sum);
    return linear_frequencies.get(static_cast<int32_t>(exponent_sum),
                                  [](int32_t key) { return linear_frequency(key); });
  }
  // Amiga periods: 14317056 / period, signed, truncating toward zero.
  return static_cast<int32_t>(int64_t{14317056} / period_sum);
}

// EXACT: step_int = f / R; step_frac = ((f mod R) 2^32 + step_int) / R,
// unsigned 64-by-32. The low word of the dividend holds step_int, not 0, so
// the fraction can be one unit above the pure one; the quotient fits 32
// bits because f mod R < R.
// The floor: 100 Hz, or 1 Hz in the FT2 reading (FT2 lets a voice crawl;
// 1 Hz is its crawl for any length of song, and keeps the step above 0).
void set_step(Voice* v, int32_t frequency, int32_t mix_rate, int32_t floor) {
  const uint32_t f = static_cast<uint32_t>(frequency < floor ? floor : frequency);
  const uint32_t rate = static_cast<uint32_t>(mix_rate);  // > 0 while a device is open
  const uint32_t step_int = f / rate;
  const uint32_t rest = f % rate;
  v->step_int = static_cast<int32_t>(step_int);
  v->step_frac = static_cast<uint32_t>(((uint64_t{rest} << 32) | step_int) / rate);
}

}  // namespace

int32_t voice_channel(int32_t voice_index, int32_t channels) { return voice_index % voice_pair_offset(channels); }

void update_voice(Channel* channel, Sample* sample, const XmModule* module) {
  const uint8_t flags_in = channel->update_flags;
  Voice* v = channel->voice;
  // A seek steps settled voices lazily: bring the voice up to date before
  // any of its fields changes (nothing changes without a flag).
  if (module->pending_steps != nullptr && flags_in != 0 && v->index >= 0 && v->index < MAX_VOICES)
    mix_catch_up(v, &module->pending_steps[v->index], module->geometry);

  // 1. Frequency guard: a period sum of 0 keeps the old frequency (and
  // keeps the Amiga division from dividing by 0).
  const int64_t period_sum = int64_t{channel->period} + channel->period_delta;
  const bool ft2 = ft2_reading(module);
  if (period_sum == 0 && !ft2) channel->update_flags &= static_cast<uint8_t>(~FREQ);

  if ((flags_in & TRIGGER) != 0) {
    if (v->sample != nullptr) {
      // Busy: the old sound stays on v and fades out there (its gains go
      // to 0; sample, position, step and ramp levels stay); the new note
      // goes to the partner, which starts as a copy of v.
      Voice* p = partner_of(v, module);
      const int32_t own_index = p->index;
      // The partner's own state is replaced: frames it was behind go with it.
      if (module->pending_steps != nullptr) module->pending_steps[own_index] = 0;
      *p = *v;
      p->index = own_index;
      v->target_volume = 0;
      v->volume = 0;
      v->gain_right = 0;
      v->gain_left = 0;
      channel->voice = p;
      v = p;
    }
    v->sample = sample;
    if (v->start_offset >= sample->loop_start + sample->loop_length) v->start_offset = 0;
    v->position = static_cast<int32_t>(v->start_offset);
    v->position_frac = 0;
    v->direction = VOICE_FORWARD;
    v->start_offset = 0;
    // Levels at 0: the resampler fades the new note in over one ramp.
    v->ramp_level_right = 0;
    v->ramp_level_left = 0;
    v->ramp_remaining = 0;
  }

  if ((flags_in & STOP) != 0) {
    v->sample = nullptr;
    v->position = 0;
    v->position_frac = 0;
    v->start_offset = 0;
  }

  if ((flags_in & VOLUME) != 0) {
    const int32_t vol = voice_volume(channel, module);
    v->target_volume = vol;
    v->volume = vol;
    set_gains(v);
  }

  if ((flags_in & PAN) != 0) {
    // The envelope swings the panning by up to 4 per envelope step at the
    // centre and not at all at the edges: k = (128 - |p - 128|) / 32.
    const int32_t panning = channel->panning;
    const int32_t distance = panning >= 128 ? panning - 128 : 128 - panning;
    const int32_t k = (128 - distance) / 32;
    int32_t pan = panning + (channel->panning_env.level - 32) * k;
    pan = pan < 0 ? 0 : (pan > 255 ? 255 : pan);
    v->target_panning = pan;
    v->panning = pan;
    set_gains(v);
  }

  if ((channel->update_flags & FREQ) != 0) {
    const int32_t frequency =
        ft2 && ft2_period_is_zero(channel, module) ? 0 : voice_frequency(channel, period_sum, module);
    v->frequency = frequency;
    set_step(v, frequency, module->geometry.mix_rate, ft2 ? 1 : 100);
  }

  if ((flags_in & RESTART) != 0) {
    v->position = 0;
    v->position_frac = 0;
    v->start_offset = 0;
  }
}

}  // namespace xmplayer
