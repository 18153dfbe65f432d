// xm_loader_dev_flags.cpp — TEMPORARY weak placeholder for the streaming
// engine's render-busy flag, which xm_free waits on, so that the loader links
// before output/playback.cpp defines the real flag. Delete together with
// dev_stubs.cpp.
#include "output/playback.h"

__attribute__((weak)) std::atomic<uint8_t> render_busy{0};
