// audio_open.cpp — opening and closing the output device: xm_audio_open
// checks the rate and opens the device at it; xm_audio_close gives the
// device back. Owns session.opened and session.rate. Runs on the
// application thread only, never while a module plays.
#include "device/audio_device.h"
#include "device/session.h"
#include "song/byte_reader.h"
#include "mix/mix_geometry.h"
#include "xm_player.h"

namespace xmplayer {

void audio_device_refuse_rate(void) { session.rate_refused = true; }

namespace {

// Closes the open device (nothing happens when none is).
void close_device(void) {
  if (!session.opened) return;
  session.opened->reset();
  session.opened->close();
  session.opened = nullptr;
}

}  // namespace

}  // namespace xmplayer

using namespace xmplayer;

extern "C" int32_t xm_audio_open(int32_t rate, int32_t /*unused*/) {
  // An application that never installed its file functions cannot load
  // anything: refuse here, before anything is touched.
  if (!file_callbacks_installed()) {
    session.last_error = XM_AUDIO_NO_CALLBACKS;
    return 0;
  }
  // SAFETY: a rate below XM_RATE_MIN gives a ramp of 0 frames (and below
  // 50 Hz a block of 0 frames), which the resampler and the streaming loop
  // divide by; one above XM_RATE_MAX a ring of many megabytes. Refused
  // before the earlier device is closed, so a bad argument changes nothing.
  if (!rate_supported(rate)) {
    session.last_error = XM_AUDIO_BAD_RATE;
    return 0;
  }

  close_device();
  const AudioDeviceOps* device = audio_device_current();
  session.rate_refused = false;
  if (!device->open(rate)) {
    session.last_error = session.rate_refused ? XM_AUDIO_RATE_REFUSED : XM_AUDIO_NO_DEVICE;
    return 0;
  }
  session.last_error = XM_AUDIO_OK;
  session.opened = device;
  session.rate = rate;
  return 1;
}

extern "C" int32_t xm_audio_failed(void) {
  const AudioDeviceOps* device = session.opened;
  return device && device->failed && device->failed() ? 1 : 0;
}

extern "C" int32_t xm_audio_error(void) { return session.last_error; }

extern "C" void xm_audio_close(void) { close_device(); }
