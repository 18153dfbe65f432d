// device_winmm.cpp — the real output on Windows: the wave-out device of the
// Windows multimedia interface (winmm), opened on WAVE_MAPPER for 16-bit
// stereo PCM with no callback, given one header that loops the caller's
// ring without end, asked for its byte position. Owns the device handle and
// that header; touches no player state.
//
// Threads: open, start_loop, reset and close run on the application thread;
// position_bytes runs on the streaming thread while the header plays. The
// device reads the ring live, so blocks re-rendered into it are heard on
// the ring's next repetition.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <mmsystem.h>

#include <cstring>
#include "device/audio_device.h"

namespace xmplayer {

namespace {

constexpr WORD CHANNELS = 2;
constexpr WORD BITS_PER_SAMPLE = 16;
constexpr WORD FRAME_BYTES = CHANNELS * BITS_PER_SAMPLE / 8;  // 4
constexpr DWORD LOOP_FOREVER = 0xFFFFFFFF;                    // dwLoops: repeat without end

// ---- application-thread state (position_bytes only reads the handle) ----
HWAVEOUT wave_device = nullptr;  // the open device; null when closed
WAVEHDR wave_header;             // describes the ring while it loops; lpData null when none

void unprepare_header(void) {
  if (wave_device && wave_header.lpData) {
    waveOutUnprepareHeader(wave_device, &wave_header, sizeof(WAVEHDR));
    wave_header.dwFlags &= ~static_cast<DWORD>(WHDR_PREPARED);
  }
  std::memset(&wave_header, 0, sizeof(wave_header));
}

void winmm_reset(void) {
  if (!wave_device) return;
  // Returns the queued header, stops the sound and sets the position to 0.
  waveOutReset(wave_device);
  unprepare_header();
}

void winmm_close(void) {
  winmm_reset();
  if (wave_device) waveOutClose(wave_device);
  wave_device = nullptr;
}

int winmm_open(int32_t rate) {
  winmm_close();
  if (rate <= 0) return 0;
  WAVEFORMATEX format;
  std::memset(&format, 0, sizeof(format));
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = CHANNELS;
  format.nSamplesPerSec = static_cast<DWORD>(rate);
  format.nAvgBytesPerSec = static_cast<DWORD>(rate) * FRAME_BYTES;
  format.nBlockAlign = FRAME_BYTES;
  format.wBitsPerSample = BITS_PER_SAMPLE;
  format.cbSize = 0;
  // The system's default output, no callback: playback polls the position.
  HWAVEOUT device = nullptr;
  const MMRESULT result = waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
  if (result != MMSYSERR_NOERROR) {
    if (result == WAVERR_BADFORMAT) audio_device_refuse_rate();  // a device, but not at this rate
    return 0;
  }
  wave_device = device;
  std::memset(&wave_header, 0, sizeof(wave_header));
  return 1;
}

int winmm_start_loop(const int16_t* ring, uint32_t bytes) {
  if (!wave_device || !ring || bytes < FRAME_BYTES) return 0;
  winmm_reset();
  // The header's data pointer is not const in the API; the device only
  // reads through it.
  wave_header.lpData = reinterpret_cast<LPSTR>(const_cast<int16_t*>(ring));
  wave_header.dwBufferLength = bytes - bytes % FRAME_BYTES;
  wave_header.dwBytesRecorded = 0;
  wave_header.dwUser = 0;
  wave_header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
  wave_header.dwLoops = LOOP_FOREVER;
  if (waveOutPrepareHeader(wave_device, &wave_header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    std::memset(&wave_header, 0, sizeof(wave_header));
    return 0;
  }
  if (waveOutWrite(wave_device, &wave_header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    unprepare_header();
    return 0;
  }
  return 1;
}

uint32_t winmm_position_bytes(void) {
  HWAVEOUT device = wave_device;
  if (!device) return 0;
  MMTIME time;
  std::memset(&time, 0, sizeof(time));
  time.wType = TIME_BYTES;
  if (waveOutGetPosition(device, &time, sizeof(MMTIME)) != MMSYSERR_NOERROR) return 0;
  // A driver that cannot count bytes answers in the nearest format it
  // has; the streaming engine needs bytes.
  switch (time.wType) {
    case TIME_BYTES: return static_cast<uint32_t>(time.u.cb);
    case TIME_SAMPLES: return static_cast<uint32_t>(time.u.sample) * FRAME_BYTES;  // wraps like the byte count
    default: return 0;
  }
}

}  // namespace

extern const AudioDeviceOps audio_device_platform = {"winmm",     winmm_open,  winmm_start_loop, winmm_position_bytes,
                                                     winmm_reset, winmm_close, nullptr};

}  // namespace xmplayer
