// main.cpp — the compo filler: hands the player five file functions over
// buffered standard streams, opens the audio device at 44100 Hz, starts
// "track.xm" playing in the background, prints the logo and scrolls the
// greetings until Esc or Enter. The player does all the sound on its own
// thread; this thread only prints, polls the keys and sleeps.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include "console.h"
#include "logo.h"
#include "scroller.h"
#include "xm_player.h"

namespace {

constexpr int32_t OUTPUT_RATE = 44100;
constexpr int BLANK_LINE_SPACES = 80;
constexpr int FIRST_FRAME_PAUSE_MS = 3000;  // the unscrolled text stays 3.2 s in all
constexpr int STEP_MS = 200;                // 5 characters per second

// ---- the five file callbacks ----
void* file_open(const char* path) { return std::fopen(path, "rb"); }

int32_t file_close(void* handle) { return std::fclose(static_cast<FILE*>(handle)); }

int32_t file_read(void* buffer, int32_t count, void* handle) {
  // SAFETY: a negative count would become a huge size_t; read nothing.
  if (count <= 0) return 0;
  return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), static_cast<FILE*>(handle)));
}

int32_t file_seek(void* handle, int32_t offset, int32_t origin) {
  // The origin code is a signed 8-bit value widened to int; the player
  // passes 0 (SEEK_SET) and 1 (SEEK_CUR), which equal the C library's.
  return std::fseek(static_cast<FILE*>(handle), offset, static_cast<int>(static_cast<int8_t>(origin)));
}

int32_t file_tell(void* handle) { return static_cast<int32_t>(std::ftell(static_cast<FILE*>(handle))); }

}  // namespace

int main() {
  console_begin();
  xm_set_file_callbacks(file_open, file_close, file_read, file_seek, file_tell);
  if (!xm_audio_open(OUTPUT_RATE, 0)) {
    std::fputs("Error upon initialization.\n", stdout);
    return 1;
  }

  // A missing or broken module is not reported: the load yields null, play
  // refuses it, and the show goes on without music.
  char path[9];
  std::memcpy(path, "track.xm", sizeof(path));
  xm_play(xm_load(path, nullptr));

  console_print_text(DEMO_LOGO);
  for (int i = 0; i < BLANK_LINE_SPACES; ++i) console_put_char(' ');
  console_put_char('\n');

  uint32_t offset = 0;
  bool first_frame = true;
  for (;;) {
    console_put_char('\r');  // redraw the line in place
    for (uint32_t i = 0; i < SCROLLER_WIDTH; ++i) console_print_char(scroller_char(SCROLLER_TEXT, offset, i));
    if (console_end_key_pressed()) return 0;  // playback is left running; the exit ends it
    if (first_frame) {
      console_sleep_ms(FIRST_FRAME_PAUSE_MS);
      first_frame = false;
    }
    console_sleep_ms(STEP_MS);
    ++offset;
  }
}
