// fuzz_play_input.h — the whole path for one loaded module, shared by the
// fuzz_play target, its replay program and the regression test: check the
// loader's promises, set the reading, interpolation, stereo separation and
// gain the input picks, start playing
// (offline, so without a device or thread), render a few hundred
// milliseconds in uneven pieces while asking for the position, seek back
// into what was rendered (the render from there must be the same frames),
// then xm_free, which ends the render. Header-only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "xm_module_checks.h"
#include "xm_player.h"

// The rate an input is played at, taken from its size so that a finding
// replays the same way: the mixer's geometry (block, ramp) differs by rate,
// down to the lowest rate the player accepts (a ramp of one frame, blocks
// of 8 frames, a tick of one frame at the highest BPM).
inline int32_t xm_fuzz_rate(size_t input_size) {
  static const int32_t rates[6] = {44100, 8000, 22050, 48000, XM_RATE_MIN, 96000};
  return rates[input_size % 6];
}

// The reading an input plays in: the FT2 reading when bit 0 of its last
// byte is set, else the standard one. The byte is still read as the file's
// (in most inputs the last sample's last value, whose lowest bit hardly
// changes the module), so every input keeps its meaning, one bit flip plays
// the same module in the other reading, and a finding replays in the
// reading it was found in.
inline int32_t xm_fuzz_reading(const uint8_t* data, size_t size) {
  return size > 0 && (data[size - 1] & 1) ? XM_READING_FT2 : XM_READING_STANDARD;
}

// The interpolation an input plays in: bits 1 and 2 of its last byte, 0
// for linear (so an input whose bits are clear keeps its old meaning),
// 1 nearest, 2 sinc, 3 cubic. In a build without them the setter refuses
// every mode but linear, and the input plays linear.
inline int32_t xm_fuzz_interpolation(const uint8_t* data, size_t size) {
  static const int32_t modes[4] = {XM_INTERPOLATION_LINEAR, XM_INTERPOLATION_NEAREST, XM_INTERPOLATION_SINC,
                                   XM_INTERPOLATION_CUBIC};
  return size > 0 ? modes[(data[size - 1] >> 1) & 3] : XM_INTERPOLATION_LINEAR;
}

// The stereo separation an input plays at: bits 3 and 4 of its last byte,
// 0 for 100 % (the default, the shaping not done at all), 1 mono, 2 the
// widest (200 %), 3 a narrowing (50 %). In a build without stereo
// separation and gain the setter refuses all but 100 %.
inline int32_t xm_fuzz_stereo_separation(const uint8_t* data, size_t size) {
  static const int32_t percents[4] = {XM_STEREO_SEPARATION_DEFAULT, 0, XM_STEREO_SEPARATION_MAX, 50};
  return size > 0 ? percents[(data[size - 1] >> 3) & 3] : XM_STEREO_SEPARATION_DEFAULT;
}

// The gain an input plays at: bits 5 and 6 of its last byte, 0 for 0 dB
// (the default), 1 the quietest (-40 dB), 2 the loudest (+20 dB: most
// values then saturate at the 16-bit clamp), 3 +7.3 dB (a factor from the
// middle of the table). Likewise only 0 dB in a build without them.
inline float xm_fuzz_gain_db(const uint8_t* data, size_t size) {
  static const float gains[4] = {0.0f, XM_GAIN_DB_MIN, XM_GAIN_DB_MAX, 7.3f};
  return size > 0 ? gains[(data[size - 1] >> 5) & 3] : 0.0f;
}

// How an input is played beyond its bytes, as its last byte picks (the
// functions above); the defaults are the player's defaults.
struct XmFuzzSound {
  int32_t reading = XM_READING_STANDARD;
  int32_t interpolation = XM_INTERPOLATION_LINEAR;
  int32_t stereo_separation = XM_STEREO_SEPARATION_DEFAULT;
  float gain_db = 0.0f;
};

inline XmFuzzSound xm_fuzz_sound(const uint8_t* data, size_t size) {
  XmFuzzSound sound;
  sound.reading = xm_fuzz_reading(data, size);
  sound.interpolation = xm_fuzz_interpolation(data, size);
  sound.stereo_separation = xm_fuzz_stereo_separation(data, size);
  sound.gain_db = xm_fuzz_gain_db(data, size);
  return sound;
}

// Sets `sound` on a stopped module: every setting the build has is taken,
// a refused one leaves the module at its default. Empty string when the
// module's settings are then as they should be; otherwise what went wrong.
inline const char* xm_fuzz_set_sound(XmModule* m, const XmFuzzSound& sound) {
  const bool accepted = xm_set_reading(m, sound.reading) != 0;
  if (!accepted && sound.reading == XM_READING_STANDARD) return "a stopped module refused the standard reading";
  if (xm_get_reading(m) != (accepted ? sound.reading : XM_READING_STANDARD))
    return "the module's reading is not the one set";
  const bool mode_taken = xm_set_interpolation(m, sound.interpolation) != 0;
  if (xm_get_interpolation(m) != (mode_taken ? sound.interpolation : XM_INTERPOLATION_LINEAR) ||
      (!mode_taken && sound.interpolation == XM_INTERPOLATION_LINEAR))
    return "the module's interpolation is not the one set";
  const bool separation_taken = xm_set_stereo_separation(m, sound.stereo_separation) != 0;
  if (xm_get_stereo_separation(m) != (separation_taken ? sound.stereo_separation : XM_STEREO_SEPARATION_DEFAULT) ||
      (!separation_taken && sound.stereo_separation == XM_STEREO_SEPARATION_DEFAULT))
    return "the module's stereo separation is not the one set";
  // Every gain of the table is a whole number of tenths of a dB, which the
  // getter gives back exactly.
  const bool gain_taken = xm_set_gain_db(m, sound.gain_db) != 0;
  if (xm_get_gain_db(m) != (gain_taken ? sound.gain_db : 0.0f) || (!gain_taken && sound.gain_db == 0.0f))
    return "the module's gain is not the one set";
  return "";
}

// Milliseconds rendered after play start (on top of the ring that play start
// renders ahead, 2 s).
constexpr int32_t XM_FUZZ_PLAY_MS = 300;

// Empty string when the module kept every promise and played as `sound`
// says (in a build without the FT2 reading, the interpolations or stereo
// separation and gain: at their defaults); otherwise what went wrong. Frees
// the module in every case.
inline const char* xm_fuzz_play_and_free(XmModule* m, int32_t rate, const XmFuzzSound& sound = {}) {
  const char* broken = xm_check_loaded_module(m);
  if (*broken) {
    xm_free(m);
    return broken;
  }
  broken = xm_fuzz_set_sound(m, sound);
  if (*broken) {
    xm_free(m);
    return broken;
  }
  XmModuleInfo info;
  if (!xm_module_info(m, &info) || info.channels != m->song->num_channels) {
    xm_free(m);
    return "module info disagrees with the module";
  }
  if (!xm_render_begin(m, rate)) {
    xm_free(m);
    return "play start refused a loaded module";
  }
  if (xm_set_reading(m, XM_READING_STANDARD) || xm_set_reading(m, XM_READING_FT2)) {
    xm_free(m);
    return "the reading changed while rendering";
  }
  if (xm_set_interpolation(m, XM_INTERPOLATION_LINEAR) || xm_set_interpolation(m, XM_INTERPOLATION_SINC)) {
    xm_free(m);
    return "the interpolation changed while rendering";
  }
  if (xm_set_stereo_separation(m, XM_STEREO_SEPARATION_DEFAULT) || xm_set_stereo_separation(m, 0) ||
      xm_set_gain_db(m, 0.0f) || xm_set_gain_db(m, XM_GAIN_DB_MAX)) {
    xm_free(m);
    return "the stereo separation or gain changed while rendering";
  }
  const int32_t frames = static_cast<int32_t>(int64_t{rate} * XM_FUZZ_PLAY_MS / 1000);
  static const int32_t pieces[] = {1, 7, 64, 883, 4096, 333};
  static std::vector<int16_t> pcm;
  pcm.resize(2 * static_cast<size_t>(frames));
  int32_t done = 0;
  for (int k = 0; done < frames; ++k) {
    int32_t want = pieces[k % 6];
    if (want > frames - done) want = frames - done;
    if (xm_render(m, pcm.data() + 2 * static_cast<size_t>(done), want) != want) {
      xm_free(m);
      return "xm_render wrote fewer frames than asked";
    }
    done += want;
    if (xm_get_order(m) < 0 || xm_get_order(m) > 255 || xm_get_row(m) < 0 || xm_get_row(m) > 255) {
      xm_free(m);
      return "position outside 0..255";
    }
  }
  // The exact seek, in the same reading: back to a frame a third of the
  // way in, what follows is the frames rendered from there.
  const int32_t from = frames / 3, again = frames - from < 4096 ? frames - from : 4096;
  static std::vector<int16_t> seeked(2 * 4096);
  if (!xm_seek_frame(m, from) || xm_render(m, seeked.data(), again) != again) {
    xm_free(m);
    return "the seek back or the render after it failed";
  }
  for (size_t k = 0; k < 2 * static_cast<size_t>(again); ++k) {
    if (seeked[k] != pcm[2 * static_cast<size_t>(from) + k]) {
      xm_free(m);
      return "the render after a seek differs from the straight render";
    }
  }
  xm_free(m);  // ends the offline render as well
  return "";
}
