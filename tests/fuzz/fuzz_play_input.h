// fuzz_play_input.h — the whole path for one loaded module, shared by the
// fuzz_play target, its replay program and the regression test: check the
// loader's promises, start playing (offline, so without a device or thread),
// render a few hundred milliseconds in uneven pieces while asking for the
// position, then xm_free, which ends the render. Header-only.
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

// Milliseconds rendered after play start (on top of the ring that play start
// renders ahead, 2 s).
constexpr int32_t XM_FUZZ_PLAY_MS = 300;

// Empty string when the module kept every promise and played; otherwise what
// went wrong. Frees the module in every case.
inline const char* xm_fuzz_play_and_free(XmModule* m, int32_t rate) {
  const char* broken = xm_check_loaded_module(m);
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
  const int32_t frames = static_cast<int32_t>(int64_t{rate} * XM_FUZZ_PLAY_MS / 1000);
  static const int32_t pieces[] = {1, 7, 64, 883, 4096, 333};
  static std::vector<int16_t> pcm(2 * 4096);
  int32_t done = 0;
  for (int k = 0; done < frames; ++k) {
    int32_t want = pieces[k % 6];
    if (want > frames - done) want = frames - done;
    if (xm_render(m, pcm.data(), want) != want) {
      xm_free(m);
      return "xm_render wrote fewer frames than asked";
    }
    done += want;
    if (xm_get_order(m) < 0 || xm_get_order(m) > 255 || xm_get_row(m) < 0 || xm_get_row(m) > 255) {
      xm_free(m);
      return "position outside 0..255";
    }
  }
  xm_free(m);  // ends the offline render as well
  return "";
}
