// session.h — the output session: the one open device and the one player
// streaming to it, with the streaming thread and its three flags. All of
// the device path's mutable state is this record. Written by the
// application thread; the flags also by the streaming thread, which is the
// only other thread that touches it. The flags are the only cross-thread
// coordination: no lock exists.
#pragma once
#include <atomic>
#include <stdint.h>
#include "device/audio_device.h"
#include "platform/thread.h"
#include "replay/player.h"

namespace xmplayer {

struct OutputSession {
  // The device xm_audio_open opened and its rate (null / 0: none), and the
  // reason of the last open.
  const AudioDeviceOps* opened = nullptr;
  int32_t rate = 0;
  int32_t last_error = 0;     // why the last xm_audio_open failed (an XmAudioError; 0 is XM_AUDIO_OK)
  bool rate_refused = false;  // set by the device's open through audio_device_refuse_rate

  // The player streaming to the device (null when none) and the device
  // looping its ring (null when none).
  XmModule* playing = nullptr;
  const AudioDeviceOps* streaming_device = nullptr;
  PlatformThread thread{};
  // The device's byte counter just before the ring was handed over: the
  // zero of the block mapping. Written before the thread starts.
  uint32_t start_bytes = 0;
  // The bytes the device has taken since the ring was handed over, as the
  // streaming thread counted them at its last look: its 64-bit count past
  // the device's 32-bit counter, which xm_get_frames_played extends to the
  // device's reading of the moment.
  std::atomic<uint64_t> played_bytes{0};

  std::atomic<uint8_t> stop_request{0};  // set to stop the streaming thread
  std::atomic<uint8_t> render_busy{0};   // set while the thread renders a block
  std::atomic<uint8_t> thread_idle{1};   // set while no streaming thread runs

  // The device installed in place of the default choice (null: none). Set
  // only by tests (audio_device_override, testing/playback_hooks.h).
  const AudioDeviceOps* device_override = nullptr;

  // Thread starts still to fail as if the system had refused a thread (0:
  // none). Set only by tests (testing/playback_hooks.h).
  std::atomic<int32_t> thread_start_failures{0};
};

extern OutputSession session;

// Hands the player's pre-rendered ring to `device` (open) and starts the
// streaming thread: 1 when streaming. On failure the device is reset, the
// player's renderer released and nothing left running.
int32_t start_streaming(XmModule* player, const AudioDeviceOps* device);
// Ends the streaming thread and takes the ring from the device; the
// player's renderer stays. Nothing happens when nothing streams.
void stop_streaming(void);
// Frames the device has taken from the streaming player since its ring was
// handed over; 0 when `player` does not stream.
int64_t streamed_frames(const XmModule* player);

}  // namespace xmplayer
