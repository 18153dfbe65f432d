/*
 * render_wav.c — renders one pass of an XM song to a WAV file with the pull
 * API: no audio device, no thread, as fast as the machine goes.
 *
 *   example_render_wav song.xm out.wav [rate]
 *
 * The result is byte for byte what `xmplay -o out.wav song.xm` writes.
 */
#include <stdio.h>
#include <stdlib.h>

#include "example_files.h"
#include "example_wav.h"
#include "xm_player.h"

#define CHUNK_FRAMES 4096

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: %s SONG.xm OUT.wav [RATE]\n", argv[0]);
    return 2;
  }
  const int32_t rate = argc == 4 ? (int32_t)atoi(argv[3]) : 44100;
  if (rate < XM_RATE_MIN || rate > XM_RATE_MAX) {
    fprintf(stderr, "%s: the rate must be %d to %d\n", argv[0], XM_RATE_MIN, XM_RATE_MAX);
    return 2;
  }

  /* 1. The player reads files only through callbacks. */
  example_install_files();
  XmModule* module = example_load(argv[0], argv[1]);
  if (!module) return 1;

  /* 2. How long one pass of the song lasts: a dry run, nothing mixed. */
  const int64_t frames = xm_song_frames(module, rate);
  if (frames <= 0 || frames > EXAMPLE_WAV_MAX_FRAMES) {
    fprintf(stderr, "%s: %s: no length to render\n", argv[0], argv[1]);
    xm_free(module);
    return 1;
  }
  FILE* out = fopen(argv[2], "wb");
  if (!out) {
    fprintf(stderr, "%s: %s: cannot open for writing\n", argv[0], argv[2]);
    xm_free(module);
    return 1;
  }
  example_wav_header(out, rate, (uint32_t)frames);

  /* 3. Pull the PCM: xm_render continues where the last call ended, so the
   *    stream does not depend on the chunk size. */
  int ok = xm_render_begin(module, rate);
  static int16_t pcm[CHUNK_FRAMES * 2];
  for (int64_t done = 0; ok && done < frames;) {
    const int32_t want = frames - done < CHUNK_FRAMES ? (int32_t)(frames - done) : CHUNK_FRAMES;
    const int32_t got = xm_render(module, pcm, want);
    if (got <= 0) ok = 0;
    example_wav_pcm(out, pcm, got);
    done += got;
  }
  xm_render_end(module);

  /* 4. Release everything; a file that could not be written whole goes. */
  xm_free(module);
  if (ferror(out)) ok = 0;
  if (fclose(out) != 0) ok = 0;
  if (!ok) {
    fprintf(stderr, "%s: %s: rendering or writing failed\n", argv[0], argv[2]);
    remove(argv[2]);
    return 1;
  }
  return 0;
}
