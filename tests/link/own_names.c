/* own_names.c — a C program with globals and a function of the names the
 * player uses inside (mix_rate, buffer_frames, render_block): it must link
 * with the player and run, loading a module from memory and rendering it
 * in both formats. Exits 0 on success, 1 with a message otherwise. */
#include <stdio.h>
#include <string.h>

#include "xm_player.h"

int mix_rate = 8000;
int buffer_frames = 512;
int render_block(int frames) { return frames * 2; }
#ifdef XM_PUBLIC_LOCALISED
/* The names of the player's own few program-wide variables (the device
 * path's state): the public library keeps them local too. */
int playing_module = 1, stop_request = 2, render_busy = 3, thread_exited = 4;
int audio_open_device = 5, audio_open_rate = 6, file_callbacks = 7, silent_sample = 8;
#endif

/* The smallest module the player accepts: two channels, one order, one
 * empty pattern of one row, no instruments. */
static size_t tiny_module(unsigned char* b) {
  size_t n = 0;
  memset(b, 0, 400);
  memcpy(b, "Extended Module: ", 17);
  b[37] = 0x1A;
  b[58] = 0x04;
  b[59] = 0x01; /* version 1.04 */
  b[60] = 0x14;
  b[61] = 0x01; /* header size 276 */
  b[64] = 1;    /* song length */
  b[68] = 2;    /* channels */
  b[70] = 1;    /* patterns */
  b[74] = 1;    /* flags: linear */
  b[76] = 6;    /* speed */
  b[78] = 125;  /* bpm */
  n = 60 + 276;
  b[n] = 9;
  b[n + 5] = 1; /* pattern header: 9 bytes, 1 row, no data */
  return n + 9;
}

int main(void) {
  unsigned char bytes[400];
  const size_t size = tiny_module(bytes);
  XmModule* m = xm_load_memory(bytes, size, NULL);
  if (!m) {
    printf("own_names: the module did not load: %s\n", xm_load_error_text(xm_load_error()));
    return 1;
  }
  int16_t pcm[2 * 256];
  float floats[2 * 256];
  int ok = xm_render_begin(m, 44100) && xm_render(m, pcm, 256) == 256 && xm_render_float(m, floats, 256) == 256 &&
           xm_seek_frame(m, 1000) && xm_render_end(m);
  xm_free(m);
#ifdef XM_PUBLIC_LOCALISED
  ok = ok && playing_module + stop_request + render_busy + thread_exited + audio_open_device + audio_open_rate +
                     file_callbacks + silent_sample ==
                 36;
#endif
  if (!ok || render_block(mix_rate) != 16000 || buffer_frames != 512) {
    printf("own_names: the player or the program's own names misbehaved\n");
    return 1;
  }
  printf("own_names: linked and ran with its own mix_rate, buffer_frames and render_block\n");
  return 0;
}
