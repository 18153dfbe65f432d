// playback_hooks.h — test-only controls of playback: the device that
// xm_audio_open uses and failing thread starts. Part of the test-only
// library xmplayer_testing.
#pragma once
#include <stdint.h>
#include "device/audio_device.h"

namespace xmplayer {

// Installs `ops` as the device xm_audio_open uses (null: back to the
// default choice).
void audio_device_override(const AudioDeviceOps* ops);
// The next `count` thread starts of xm_play fail as if the system had
// refused a thread (0: none).
void playback_fail_thread_start_next(int32_t count);

}  // namespace xmplayer
