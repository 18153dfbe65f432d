// sound_options.cpp — xmplay's --stereo and --gain on the library's setters.
#include "sound_options.h"

#include <cstdio>

#include "module_file.h"

// Sets the separation, then the gain, stopping at the first refusal without undoing a separation
// already set; the two text functions read the values back from the module, not from the options.
bool apply_sound_options(XmModule* module, const Options& options, const std::string& path, std::string& error) {
  if (!xm_set_stereo_separation(module, options.stereo)) {
    error = display_name(path) + ": stereo separation " + std::to_string(options.stereo) +
            " % is not in this build of the player (XM_STEREO_GAIN off)";
    return false;
  }
  if (!xm_set_gain_db(module, options.gain_db)) {
    error = display_name(path) + ": a gain other than 0 dB is not in this build of the player (XM_STEREO_GAIN off)";
    return false;
  }
  return true;
}

std::string stereo_text(const XmModule* module) { return std::to_string(xm_get_stereo_separation(module)) + " %"; }

std::string gain_text(const XmModule* module) {
  const float db = xm_get_gain_db(module);
  char text[24];
  // Only an exact zero goes unsigned: 6 gives "+6.0 dB", 0 gives "0.0 dB", but 0.04 rounds to
  // "+0.0 dB".
  std::snprintf(text, sizeof text, db == 0.0f ? "%.1f dB" : "%+.1f dB", static_cast<double>(db));
  return text;
}
