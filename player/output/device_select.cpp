// device_select.cpp — which device xm_audio_open uses: a test override, else
// the XM_AUDIO_DRIVER environment variable ("virtual", "none"), else the
// platform's real output. Also the device that never opens (which is the
// platform's output too in a build without PortAudio).
#include <cstdlib>
#include <cstring>
#include "output/audio_device.h"

const AudioDeviceOps* audio_device_override_ops = nullptr;

namespace {

int none_open(int32_t) { return 0; }
int none_start(const int16_t*, uint32_t) { return 0; }
uint32_t none_position(void) { return 0; }
void none_nothing(void) {}
}  // namespace

const AudioDeviceOps audio_device_none = {"none", none_open, none_start, none_position,
                                          none_nothing, none_nothing};

#if defined(XM_NO_PLATFORM_DEVICE)
// A build without an audio package: the platform's output never opens.
extern const AudioDeviceOps audio_device_platform = {"none", none_open, none_start, none_position,
                                                     none_nothing, none_nothing};
#endif

const AudioDeviceOps* audio_device_current(void) {
  if (audio_device_override_ops) return audio_device_override_ops;
  // The variable only picks one of the built-in devices; its text is never
  // used for anything else.
  const char* driver = std::getenv("XM_AUDIO_DRIVER");
  if (driver && std::strcmp(driver, "virtual") == 0) return &audio_device_virtual;
  if (driver && std::strcmp(driver, "none") == 0) return &audio_device_none;
  return &audio_device_platform;
}

