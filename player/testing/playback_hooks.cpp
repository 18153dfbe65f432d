// playback_hooks.cpp — the playback test controls, over the state that
// output/ keeps for them.
#include "testing/playback_hooks.h"

#include "output/playback.h"

void audio_device_override(const AudioDeviceOps* ops) { audio_device_override_ops = ops; }

void playback_fail_thread_start_next(int32_t count) { playback_thread_start_failures.store(count > 0 ? count : 0); }
