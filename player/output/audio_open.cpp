// audio_open.cpp — opening and closing the output device: xm_audio_open
// checks the rate and opens the device at it; xm_audio_close gives the
// device back. Owns audio_open_device and audio_open_rate. Runs on the
// application thread only, never while a module plays.
#include "output/audio_device.h"
#include "load/stream_reader.h"
#include "mix/mix_geometry.h"
#include "xm_player.h"

const AudioDeviceOps* audio_open_device = nullptr;
int32_t audio_open_rate = 0;

namespace {
// Why the last xm_audio_open failed (an XmAudioError); application thread.
int32_t last_audio_error = XM_AUDIO_OK;
bool rate_refused = false;  // set by the device's open through audio_device_refuse_rate
}  // namespace

void audio_device_refuse_rate(void) { rate_refused = true; }

extern "C" int32_t xm_audio_open(int32_t rate, int32_t /*unused*/) {
  // An application that never installed its file functions cannot load
  // anything: refuse here, before anything is touched.
  if (!xm_file_callbacks_installed()) {
    last_audio_error = XM_AUDIO_NO_CALLBACKS;
    return 0;
  }
  // SAFETY: a rate below XM_RATE_MIN gives a ramp of 0 frames (and below
  // 50 Hz a block of 0 frames), which the resampler and the streaming loop
  // divide by; one above XM_RATE_MAX a ring of many megabytes. Refused
  // before the earlier device is closed, so a bad argument changes nothing.
  if (!xm_rate_supported(rate)) {
    last_audio_error = XM_AUDIO_BAD_RATE;
    return 0;
  }

  xm_audio_close();
  const AudioDeviceOps* device = audio_device_current();
  rate_refused = false;
  if (!device->open(rate)) {
    last_audio_error = rate_refused ? XM_AUDIO_RATE_REFUSED : XM_AUDIO_NO_DEVICE;
    return 0;
  }
  last_audio_error = XM_AUDIO_OK;
  audio_open_device = device;
  audio_open_rate = rate;
  return 1;
}

extern "C" int32_t xm_audio_failed(void) {
  const AudioDeviceOps* device = audio_open_device;
  return device && device->failed && device->failed() ? 1 : 0;
}

extern "C" int32_t xm_audio_error(void) { return last_audio_error; }

extern "C" void xm_audio_close(void) {
  if (!audio_open_device) return;
  audio_open_device->reset();
  audio_open_device->close();
  audio_open_device = nullptr;
}
