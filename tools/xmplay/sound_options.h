// sound_options.h — xmplay's --stereo and --gain: set on each module before
// it plays, renders or is described, and how --info shows them.
#pragma once
#include <string>

#include "options.h"
#include "xm_player.h"

// Sets the options' stereo separation and gain on `module` (stopped).
// False, with `error` naming the file (`path`), when the library refuses
// them (a build that leaves them out).
bool apply_sound_options(XmModule* module, const Options& options, const std::string& path, std::string& error);

// "100 %" and "+6.0 dB" (0.0 dB without a sign), as --info shows them.
std::string stereo_text(const XmModule* module);
std::string gain_text(const XmModule* module);
