// fuzz_play_input.h — the whole path for one loaded module, shared by the
// fuzz_play target, its replay program and the regression test: check the
// loader's promises, set the reading the input picks, start playing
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

// Milliseconds rendered after play start (on top of the ring that play start
// renders ahead, 2 s).
constexpr int32_t XM_FUZZ_PLAY_MS = 300;

// Empty string when the module kept every promise and played in `reading`
// (in a build without the FT2 reading, the standard one) and `interpolation`
// (likewise linear); otherwise what went wrong. Frees the module in every case.
inline const char* xm_fuzz_play_and_free(XmModule* m, int32_t rate, int32_t reading = XM_READING_STANDARD,
                                         int32_t interpolation = XM_INTERPOLATION_LINEAR) {
  const char* broken = xm_check_loaded_module(m);
  if (*broken) {
    xm_free(m);
    return broken;
  }
  const bool accepted = xm_set_reading(m, reading) != 0;
  if (!accepted && reading == XM_READING_STANDARD) {
    xm_free(m);
    return "a stopped module refused the standard reading";
  }
  if (xm_get_reading(m) != (accepted ? reading : XM_READING_STANDARD)) {
    xm_free(m);
    return "the module's reading is not the one set";
  }
  const bool mode_taken = xm_set_interpolation(m, interpolation) != 0;
  if (xm_get_interpolation(m) != (mode_taken ? interpolation : XM_INTERPOLATION_LINEAR) ||
      (!mode_taken && interpolation == XM_INTERPOLATION_LINEAR)) {
    xm_free(m);
    return "the module's interpolation is not the one set";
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
