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

extern "C" int32_t xm_audio_open(int32_t rate, int32_t /*unused*/) {
  // An application that never installed its file functions cannot load
  // anything: refuse here, before anything is touched.
  if (!xm_file_callbacks_installed()) return 0;
  // SAFETY: a rate below XM_RATE_MIN gives a ramp of 0 frames (and below
  // 50 Hz a block of 0 frames), which the resampler and the streaming loop
  // divide by; one above XM_RATE_MAX a ring of many megabytes. Refused
  // before the earlier device is closed, so a bad argument changes nothing.
  if (!xm_rate_supported(rate)) return 0;

  xm_audio_close();
  const AudioDeviceOps* device = audio_device_current();
  if (!device->open(rate)) return 0;
  audio_open_device = device;
  audio_open_rate = rate;
  return 1;
}

extern "C" void xm_audio_close(void) {
  if (!audio_open_device) return;
  audio_open_device->reset();
  audio_open_device->close();
  audio_open_device = nullptr;
}
