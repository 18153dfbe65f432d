// device_portaudio.cpp — the real output on non-Windows systems: PortAudio's
// default output device (ALSA, PulseAudio, JACK, CoreAudio, ...) playing the
// caller's ring of 16-bit stereo frames in an endless loop. Owns the stream
// and its cursor; touches no player state.
//
// Threads: open, start_loop, reset and close run on the application thread
// while the stream is stopped; the stream callback runs on PortAudio's audio
// thread and only copies frames and advances the atomic byte counter, which
// the streaming thread reads. The callback never blocks, locks or allocates.
//
// Quiet by design: with no sound card the open fails cleanly (no default
// output device) and nothing from the audio libraries reaches stderr, where
// it would land in the middle of a full-screen console program. PortAudio's
// own diagnostics are kept off it by the filter of stderr_filter.h (see
// "fd 2 while PortAudio works" below).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <portaudio.h>
#if defined(XM_HAVE_ALSA)
#include <alsa/asoundlib.h>
#endif
#include "device/audio_device.h"
#include "device/stderr_filter.h"

namespace xmplayer {

namespace {

constexpr uint32_t FRAME_BYTES = 4;  // two signed 16-bit values

// ---- state shared with the stream callback ----
// The ring is published before the stream starts and withdrawn after it has
// stopped, so the callback sees either no ring or a complete one.
std::atomic<const uint8_t*> loop_ring{nullptr};
std::atomic<uint32_t> loop_bytes{0};    // ring length, a multiple of 4
std::atomic<uint32_t> played_bytes{0};  // bytes handed to the host since open/reset; wraps
uint32_t loop_cursor = 0;               // byte offset of the next frame; callback's own while running

// ---- application-thread state ----
PaStream* stream = nullptr;
// PortAudio is initialised once per process and never terminated: every
// Pa_Initialize / Pa_Terminate pair leaks about 12 KiB inside ALSA's
// plugins (pulse, jack, oss, a52 are loaded to probe the devices and
// unloaded with their allocations still live). The price is that the
// device list is the one found at the first open.
bool initialised = false;
bool running = false;  // stream started

int stream_callback(const void* /*input*/, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* /*time*/,
                    PaStreamCallbackFlags /*flags*/, void* /*user*/) {
  uint8_t* out = static_cast<uint8_t*>(output);
  uint32_t want = static_cast<uint32_t>(frames) * FRAME_BYTES;
  const uint8_t* ring = loop_ring.load(std::memory_order_acquire);
  uint32_t length = loop_bytes.load(std::memory_order_acquire);
  if (!ring || length < FRAME_BYTES) {
    std::memset(out, 0, want);
    return paContinue;
  }
  uint32_t cursor = loop_cursor;
  uint32_t left = want;
  while (left > 0) {
    uint32_t chunk = length - cursor;
    if (chunk > left) chunk = left;
    std::memcpy(out, ring + cursor, chunk);
    out += chunk;
    left -= chunk;
    cursor += chunk;
    if (cursor >= length) cursor = 0;
  }
  loop_cursor = cursor;
  // Counts on across repetitions of the ring; wraps modulo 2^32 like a
  // wave-out byte position.
  played_bytes.fetch_add(want, std::memory_order_release);
  return paContinue;
}

#if defined(XM_HAVE_ALSA)
// ALSA prints every probe failure ("cannot find card", unknown PCMs of the
// default configuration) to stderr unless a handler is installed.
void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}
#endif

void jack_quiet(const char*) {}

// libjack reports a missing server through its error and info functions,
// which print to stderr by default. Debian's PortAudio links it, so it is
// usually present already; it is looked up at run time because PortAudio
// builds without JACK exist.
void silence_jack(void) {
  using SetFunction = void (*)(void (*)(const char*));
  if (auto set_error = reinterpret_cast<SetFunction>(dlsym(RTLD_DEFAULT, "jack_set_error_function")))
    set_error(jack_quiet);
  if (auto set_info = reinterpret_cast<SetFunction>(dlsym(RTLD_DEFAULT, "jack_set_info_function")))
    set_info(jack_quiet);
}

// Pa_Initialize probes every host API. With the two handlers above in
// place nothing of ALSA or JACK reaches stderr on a machine without a sound
// card (ALSA's card lookups and JACK's missing server were their only
// writes there).
PaError initialise_quietly(void) {
  // Never start a JACK server just to find out that there is none; a value
  // set by the user wins.
  setenv("JACK_NO_START_SERVER", "1", 0);
#if defined(XM_HAVE_ALSA)
  snd_lib_error_set_handler(alsa_quiet);
#endif
  silence_jack();
  PaError result = Pa_Initialize();
  silence_jack();  // in case PortAudio loaded libjack itself
  return result;
}

// ---- fd 2 while PortAudio works ----
// PortAudio's ALSA host layer reports each check that fails with a line of
// its own on stderr, "Expression '...' failed in '...', line: N", printed
// by an internal function that Debian's build does not let a program
// replace: while it probes and opens a device that is busy or refuses the
// format, and from the stream's thread when the sound server goes away
// under a running stream (three lines, just before the program's own word
// on the failure). So fd 2 goes through the filter of stderr_filter.h
// during each call into PortAudio here and for as long as a stream runs.
// It is back, with everything written before it out, when those calls
// return and no stream runs, and as soon as a running stream is found
// failed.

bool stream_start(void) {
  stderr_filter_begin();
  if (Pa_StartStream(stream) == paNoError) return true;
  stderr_filter_end();
  return false;
}

// The filter ends after the stream's thread has, so that whatever it
// printed on its way out is filtered too; it is on again for stopping a
// stream found failed, which may report more.
void stop_stream(void) {
  if (stream && running) {
    stderr_filter_begin();
    Pa_AbortStream(stream);
  }
  stderr_filter_end();
  running = false;
  loop_ring.store(nullptr, std::memory_order_release);
  loop_bytes.store(0, std::memory_order_release);
  loop_cursor = 0;
  played_bytes.store(0, std::memory_order_release);
}

void pa_close(void);

// pa_open's work, with fd 2 through the filter.
int open_stream(int32_t rate) {
  if (!initialised) {
    if (initialise_quietly() != paNoError) return 0;
    initialised = true;
  }
  PaDeviceIndex device = Pa_GetDefaultOutputDevice();
  const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
  if (!info) {
    pa_close();
    return 0;
  }
  PaStreamParameters params;
  std::memset(&params, 0, sizeof(params));
  params.device = device;
  params.channelCount = 2;
  params.sampleFormat = paInt16;
  // The player keeps about two seconds of ring ahead, so the host's
  // high-latency setting costs nothing and survives a busy machine. (A
  // longer one, 200 ms, halves the sound server's wake-ups again, but the
  // ALSA path then takes three blocks per wake-up and the byte counter,
  // and with it the position queries, moves in 60 ms steps.)
  params.suggestedLatency = info->defaultHighOutputLatency;
  params.hostApiSpecificStreamInfo = nullptr;
  // Periods of one ring block (about 20 ms, the geometry's block length):
  // the host wakes the callback about 50 times a second rather than at its
  // own default (383 frames, 115 times a second through ALSA's PulseAudio
  // plugin), and the byte counter still moves once per block, so the
  // position queries stay as fine as the ring's blocks.
  const unsigned long period = static_cast<unsigned long>((rate / 50 + 3) & ~3);
  PaError result =
      Pa_OpenStream(&stream, nullptr, &params, static_cast<double>(rate), period, paNoFlag, stream_callback, nullptr);
  if (result != paNoError) {
    // The device is there (the host answered) but plays no such rate.
    if (result == paInvalidSampleRate) audio_device_refuse_rate();
    stream = nullptr;
    pa_close();
    return 0;
  }
  stop_stream();  // counter and cursor from 0
  return 1;
}

int pa_open(int32_t rate) {
  pa_close();
  stderr_filter_begin();
  const int opened = open_stream(rate);
  stderr_filter_end();
  return opened;
}

int pa_start_loop(const int16_t* ring, uint32_t bytes) {
  if (!stream || !ring || bytes < FRAME_BYTES) return 0;
  stop_stream();
  loop_cursor = 0;
  loop_bytes.store(bytes - bytes % FRAME_BYTES, std::memory_order_release);
  loop_ring.store(reinterpret_cast<const uint8_t*>(ring), std::memory_order_release);
  if (!stream_start()) {
    stop_stream();
    return 0;
  }
  running = true;
  return 1;
}

uint32_t pa_position_bytes(void) { return played_bytes.load(std::memory_order_acquire); }

void pa_reset(void) { stop_stream(); }

// PortAudio ends a started stream by itself only on an error of the host
// (ALSA's PulseAudio plugin, for one, when the server goes away): the
// callback is then no longer called and the counter stands still. The
// stream's thread has printed its last line when the stream reads
// inactive, so the filter ends here: the program's own word on the
// failure, printed next, goes straight to the original stderr, after
// everything written before it.
int pa_failed(void) {
  if (!(stream && running && Pa_IsStreamActive(stream) != 1)) return 0;
  stderr_filter_end();
  return 1;
}

void pa_close(void) {
  stop_stream();
  if (stream) {
    stderr_filter_begin();
    Pa_CloseStream(stream);
    stderr_filter_end();
  }
  stream = nullptr;
}

}  // namespace

extern const AudioDeviceOps audio_device_platform = {"portaudio", pa_open,  pa_start_loop, pa_position_bytes,
                                                     pa_reset,    pa_close, pa_failed};

}  // namespace xmplayer
