// device_select.cpp — which device xm_audio_open uses: a test override, else
// the XM_AUDIO_DRIVER environment variable ("virtual", "none"; any other
// value is reported once on standard error), else the platform's real
// output. Also the device that never opens (which is the platform's output
// too in a build without PortAudio).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "device/audio_device.h"
#include "device/session.h"

namespace xmplayer {

namespace {

int none_open(int32_t) { return 0; }
int none_start(const int16_t*, uint32_t) { return 0; }
uint32_t none_position(void) { return 0; }
void none_nothing(void) {}
}  // namespace

const AudioDeviceOps audio_device_none = {"none",       none_open,    none_start, none_position,
                                          none_nothing, none_nothing, nullptr};

#if defined(XM_NO_PLATFORM_DEVICE)
// A build without an audio package: the platform's output never opens.
extern const AudioDeviceOps audio_device_platform = {"none",       none_open,    none_start, none_position,
                                                     none_nothing, none_nothing, nullptr};
#endif

namespace {

// A value of XM_AUDIO_DRIVER that names no device: one line on standard
// error, once per process, then the real output as without the variable.
// The value is shown with every byte outside printable ASCII as '?', so that
// it cannot send sequences to the terminal, and cut at 40 characters.
std::atomic<bool> warned{false};
void warn_unknown_driver(const char* driver) {
  if (warned.exchange(true)) return;
  char shown[41];
  size_t n = 0;
  for (; driver[n] && n < sizeof(shown) - 1; ++n) {
    const unsigned char c = static_cast<unsigned char>(driver[n]);
    shown[n] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  shown[n] = '\0';
  // The line is put together here and written with fputs: no printf, whose
  // formatting engine (floats and all) is large in a static Windows build.
  static const char HEAD[] = "warning: XM_AUDIO_DRIVER=\"";
  static const char TAIL[] =
      "\" is not a driver (accepted: \"virtual\", \"none\", or unset for the real output); using the real output\n";
  char line[sizeof(HEAD) + sizeof(shown) + 3 + sizeof(TAIL)];
  std::strcpy(line, HEAD);
  std::strcat(line, shown);
  if (driver[n]) std::strcat(line, "...");
  std::strcat(line, TAIL);
  std::fputs(line, stderr);
}
}  // namespace

const AudioDeviceOps* audio_device_current(void) {
  if (session.device_override) return session.device_override;
  // The variable only picks one of the built-in devices; its text is never
  // used for anything else. Names are exact (lower case).
  const char* driver = std::getenv("XM_AUDIO_DRIVER");
  if (!driver) return &audio_device_platform;
  if (std::strcmp(driver, "virtual") == 0) return &audio_device_virtual;
  if (std::strcmp(driver, "none") == 0) return &audio_device_none;
  warn_unknown_driver(driver);
  return &audio_device_platform;
}

}  // namespace xmplayer
