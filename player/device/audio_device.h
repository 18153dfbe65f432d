// audio_device.h — the small device layer that stands where a looping
// wave-out buffer would: open at a rate for 16-bit stereo, play one buffer
// in an endless loop from its start, report the bytes played since open or
// reset (unsigned 32-bit, counting on across repetitions and wrapping),
// reset, close. Implementations: PortAudio (real output), a virtual device
// (tests, headless use) and winmm on Windows. Used only by device/.
#pragma once
#include <stdint.h>

namespace xmplayer {

struct AudioDeviceOps {
  const char* name;
  // 1 when the device is open for 16-bit stereo at `rate`, 0 otherwise. A
  // device that could be reached but does not play `rate` says so with
  // audio_device_refuse_rate before it returns 0.
  int (*open)(int32_t rate);
  // Starts playing `bytes` bytes of `ring` in an endless loop from its
  // start; the byte counter counts from 0 at this point. 1 on success. The
  // ring stays owned by the caller and must live until reset or close.
  int (*start_loop)(const int16_t* ring, uint32_t bytes);
  // Bytes played since open, reset or start_loop; wraps modulo 2^32.
  uint32_t (*position_bytes)(void);
  // Stops the sound, forgets the ring, counter back to 0. Device stays open.
  void (*reset)(void);
  // Reset and close; safe when not open.
  void (*close)(void);
  // 1 when the device, while looping a ring, has stopped taking frames on
  // an error of its own (the sound server went away, the card was
  // unplugged): its counter stands still from then on. 0 otherwise. Null
  // for a device that cannot tell. Application thread.
  int (*failed)(void);
};

// The device used by xm_audio_open: the session's device_override when set,
// otherwise chosen by the environment variable
// XM_AUDIO_DRIVER ("virtual": the virtual device on a steady clock; "none":
// no device, open fails), otherwise the platform's real output.
const AudioDeviceOps* audio_device_current(void);

// The platform's real output (PortAudio, or winmm on Windows).
extern const AudioDeviceOps audio_device_platform;
// The virtual device (its test controls: testing/virtual_device_controls.h).
extern const AudioDeviceOps audio_device_virtual;
// A device that never opens.
extern const AudioDeviceOps audio_device_none;

// Called by a device's open that fails because the device does not play
// the rate it was asked for (not because there is no device): xm_audio_open
// then reports XM_AUDIO_RATE_REFUSED.
void audio_device_refuse_rate(void);

}  // namespace xmplayer
