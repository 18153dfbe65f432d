// playback_hooks.cpp — the playback test controls, over the state that
// the device session keeps for them.
#include "testing/playback_hooks.h"

#include "device/session.h"

namespace xmplayer {

void audio_device_override(const AudioDeviceOps* ops) { session.device_override = ops; }

void playback_fail_thread_start_next(int32_t count) { session.thread_start_failures.store(count > 0 ? count : 0); }

}  // namespace xmplayer
