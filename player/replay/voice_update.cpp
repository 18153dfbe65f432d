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

#if XM_FT2_READING
// FT2 reading: FT2's square-root pan law. Entry n is round(65536 *
// sqrt(n / 256)), n = 0..256: the gain of a side whose share of the
// panning is n, as a 16.16 fraction (written out so that every machine
// has the same numbers). The right side's share is the panning, the left
// side's 256 minus it: the centre (128) gives both sides 46341, sqrt(1/2).
constexpr int32_t FT2_PAN_GAINS[257] = {
    0,     4096,  5793,  7094,  8192,  9159,  10033, 10837, 11585, 12288, 12953, 13585, 14189, 14768, 15326, 15864,
    16384, 16888, 17378, 17854, 18318, 18770, 19212, 19644, 20066, 20480, 20886, 21283, 21674, 22058, 22435, 22806,
    23170, 23530, 23884, 24232, 24576, 24915, 25249, 25580, 25905, 26227, 26545, 26859, 27170, 27477, 27780, 28081,
    28378, 28672, 28963, 29251, 29537, 29819, 30099, 30377, 30652, 30924, 31194, 31462, 31727, 31991, 32252, 32511,
    32768, 33023, 33276, 33527, 33776, 34024, 34270, 34514, 34756, 34996, 35235, 35472, 35708, 35942, 36175, 36406,
    36636, 36864, 37091, 37316, 37540, 37763, 37985, 38205, 38424, 38642, 38858, 39073, 39287, 39500, 39712, 39923,
    40132, 40341, 40548, 40755, 40960, 41164, 41368, 41570, 41771, 41972, 42171, 42369, 42567, 42763, 42959, 43154,
    43348, 43541, 43733, 43925, 44115, 44305, 44494, 44682, 44869, 45056, 45242, 45427, 45611, 45795, 45977, 46160,
    46341, 46522, 46702, 46881, 47059, 47237, 47415, 47591, 47767, 47942, 48117, 48291, 48465, 48637, 48809, 48981,
    49152, 49322, 49492, 49661, 49830, 49998, 50166, 50332, 50499, 50665, 50830, 50995, 51159, 51323, 51486, 51649,
    51811, 51972, 52134, 52294, 52454, 52614, 52773, 52932, 53090, 53248, 53405, 53562, 53719, 53874, 54030, 54185,
    54340, 54494, 54647, 54801, 54954, 55106, 55258, 55410, 55561, 55712, 55862, 56012, 56162, 56311, 56459, 56608,
    56756, 56903, 57051, 57198, 57344, 57490, 57636, 57781, 57926, 58071, 58215, 58359, 58503, 58646, 58789, 58931,
    59073, 59215, 59357, 59498, 59639, 59779, 59919, 60059, 60199, 60338, 60477, 60615, 60753, 60891, 61029, 61166,
    61303, 61440, 61576, 61712, 61848, 61984, 62119, 62254, 62388, 62523, 62657, 62790, 62924, 63057, 63190, 63323,
    63455, 63587, 63719, 63850, 63982, 64113, 64243, 64374, 64504, 64634, 64763, 64893, 65022, 65151, 65279, 65408,
    65536};
#endif

// EXACT: signed 32-bit divisions truncating toward zero.
void set_gains(Voice* v, const XmModule* module) {
  if (ft2_reading(module)) {
    // The panning is 0..255 wherever the voice update set it.
    const int32_t pan = v->target_panning < 0 ? 0 : (v->target_panning > 255 ? 255 : v->target_panning);
    v->gain_right = static_cast<int32_t>(int64_t{v->target_volume} * ft2_pan_gain(pan) / 65536);
    v->gain_left = static_cast<int32_t>(int64_t{v->target_volume} * ft2_pan_gain(256 - pan) / 65536);
    return;
  }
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

#if XM_FT2_READING
int32_t ft2_pan_gain(int32_t share) { return FT2_PAN_GAINS[share < 0 ? 0 : (share > 256 ? 256 : share)]; }
#endif

int32_t voice_channel(int32_t voice_index, int32_t channels) { return voice_index % voice_pair_offset(channels); }

void update_voice(Channel* channel, Sample* sample, const XmModule* module) {
  uint8_t flags_in = channel->update_flags;
  // FT2 reading: FT2 works every channel's volume out afresh on every tick,
  // so a global volume set further right in the row (Gxx, Hxy) reaches a
  // channel on its next tick even where nothing else of it changed.
  if (ft2_reading(module) && channel->ft2_global_volume != module->clock.global_volume) flags_in |= VOLUME;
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
    v->looped = 0;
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
    if (ft2_reading(module)) channel->ft2_global_volume = module->clock.global_volume;
    v->target_volume = vol;
    v->volume = vol;
    set_gains(v, module);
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
    set_gains(v, module);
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
    v->looped = 0;
    v->start_offset = 0;
  }
}

}  // namespace xmplayer
