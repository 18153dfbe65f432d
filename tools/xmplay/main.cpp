// main.cpp — xmplay: plays an XM file through the default output device
// until a key ends it, or renders it offline to raw PCM or a WAV file.
// Everything it knows of the player is the public header.
#include <cstdio>
#include <string>
#include <vector>

#include "module_file.h"
#include "options.h"
#include "pcm_output.h"
#include "terminal.h"
#include "xm_player.h"

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int32_t RENDER_CHUNK_FRAMES = 4096;
constexpr int STATUS_PERIOD_MS = 50;

void fail(const std::string& message) { std::fprintf(stderr, "xmplay: %s\n", message.c_str()); }

// -o OUT --frames N: the offline render.
int run_render(const Options& options) {
  std::string error;
  XmModule* module = load_module_file(options.input, error);
  if (!module) {
    fail(error);
    return EXIT_FAILED;
  }
  PcmOutput out;
  if (!pcm_open(out, options.output, options.frames, options.rate, error)) {
    fail(error);
    xm_free(module);
    return EXIT_FAILED;
  }
  if (!xm_render_begin(module, options.rate)) {
    fail(options.input + ": cannot start rendering (out of memory)");
    pcm_close(out, error);
    xm_free(module);
    return EXIT_FAILED;
  }
  std::vector<int16_t> pcm(static_cast<size_t>(RENDER_CHUNK_FRAMES) * 2);
  bool ok = true;
  for (int64_t left = options.frames; left > 0 && ok;) {
    const int32_t n = left < RENDER_CHUNK_FRAMES ? static_cast<int32_t>(left) : RENDER_CHUNK_FRAMES;
    ok = xm_render(module, pcm.data(), n) == n && pcm_write(out, pcm.data(), n, error);
    left -= n;
  }
  xm_render_end(module);
  xm_free(module);
  if (!pcm_close(out, error) || !ok) {
    fail(error.empty() ? options.output + ": rendering failed" : error);
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

void show_status(XmModule* module) {
  const int32_t ms = xm_get_time_ms(module);
  std::printf("\rorder %3d  row %3d  time %02d:%02d.%02d ", xm_get_order(module), xm_get_row(module),
              ms / 60000, ms / 1000 % 60, ms / 10 % 100);
  std::fflush(stdout);
}

// FILE.xm alone: live playback until Esc, q or Enter.
int run_play(const Options& options) {
  std::string error;
  XmModule* module = load_module_file(options.input, error);
  if (!module) {
    fail(error);
    return EXIT_FAILED;
  }
  if (!xm_audio_open(options.rate, 0)) {
    fail("cannot open the audio output device (XM_AUDIO_DRIVER=virtual plays silently)");
    xm_free(module);
    return EXIT_FAILED;
  }
  if (!xm_play(module)) {
    fail(options.input + ": cannot start playback");
    xm_free(module);
    xm_audio_close();
    return EXIT_FAILED;
  }
  std::printf("Playing %s (Esc, q or Enter stops)\n", options.input.c_str());
  terminal_begin();
  for (;;) {
    show_status(module);
    if (terminal_quit_key()) break;
    terminal_sleep_ms(STATUS_PERIOD_MS);
  }
  terminal_end();
  std::printf("\n");
  xm_stop(module);
  xm_free(module);
  xm_audio_close();
  return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parse_options(argc, argv, options, error)) {
    fail(error);
    return EXIT_USAGE;
  }
  if (options.help) {
    std::fputs(usage_text(), stdout);
    return EXIT_OK;
  }
  install_stdio_callbacks();
  return options.output.empty() ? run_play(options) : run_render(options);
}
