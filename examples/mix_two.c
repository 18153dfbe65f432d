/*
 * mix_two.c — two modules at once in one audio callback: the music, and a
 * jingle laid over it from a chosen moment, as a game plays a fanfare over
 * its background tune. Each module is its own player, so both render side
 * by side, each exactly as it would alone; the callback adds them.
 *
 *   example_mix_two music.xm jingle.xm out.wav [jingle_start_seconds]
 *
 * To stay runnable anywhere, the "callback" here feeds a WAV file (one pass
 * of the music); under PortAudio, SDL or miniaudio the same function would
 * be the stream's callback (see portaudio_play.c). Each output value is the
 * sum of the two modules' values, clamped to the 16-bit range.
 */
#include <stdio.h>
#include <stdlib.h>

#include "example_files.h"
#include "example_wav.h"
#include "xm_player.h"

#define RATE 44100
#define CHUNK_FRAMES 1024

typedef struct Mix {
  XmModule* music;
  XmModule* jingle;
  int64_t jingle_start;  /* frame of the music at which the jingle begins */
  int64_t jingle_frames; /* one pass of the jingle */
  int64_t frame;         /* frames handed out so far */
} Mix;

static int16_t clamp16(int32_t v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

/* The audio callback: `frames` frames (at most CHUNK_FRAMES) into `out`. */
static void mix_callback(Mix* mix, int16_t* out, int32_t frames) {
  static int16_t jingle[CHUNK_FRAMES * 2];
  const int32_t got = xm_render(mix->music, out, frames);
  for (int32_t i = 2 * got; i < 2 * frames; ++i) out[i] = 0;

  /* The part of this buffer in which the jingle sounds. */
  const int64_t from = mix->jingle_start > mix->frame ? mix->jingle_start - mix->frame : 0;
  const int64_t end = mix->jingle_start + mix->jingle_frames - mix->frame;
  const int32_t first = (int32_t)(from < frames ? from : frames);
  const int32_t last = (int32_t)(end < 0 ? 0 : end < frames ? end : frames);
  if (last > first) {
    const int32_t n = xm_render(mix->jingle, jingle, last - first);
    for (int32_t i = 0; i < 2 * n; ++i) out[2 * first + i] = clamp16(out[2 * first + i] + jingle[i]);
  }
  mix->frame += frames;
}

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    fprintf(stderr, "usage: %s MUSIC.xm JINGLE.xm OUT.wav [JINGLE_START_SECONDS]\n", argv[0]);
    return 2;
  }
  const double start_seconds = argc == 5 ? atof(argv[4]) : 2.0;
  example_install_files();
  Mix mix = {NULL, NULL, 0, 0, 0};
  mix.music = example_load(argv[0], argv[1]);
  mix.jingle = mix.music ? example_load(argv[0], argv[2]) : NULL;
  if (!mix.jingle) {
    xm_free(mix.music);
    return 1;
  }
  const int64_t frames = xm_song_frames(mix.music, RATE);
  mix.jingle_frames = xm_song_frames(mix.jingle, RATE);
  mix.jingle_start = start_seconds > 0 ? (int64_t)(start_seconds * RATE) : 0;

  FILE* out = frames > 0 && frames <= EXAMPLE_WAV_MAX_FRAMES ? fopen(argv[3], "wb") : NULL;
  /* Both modules render at once: each has its own position and voices. */
  int ok = out != NULL && xm_render_begin(mix.music, RATE) && xm_render_begin(mix.jingle, RATE);
  if (ok) example_wav_header(out, RATE, (uint32_t)frames);
  static int16_t pcm[CHUNK_FRAMES * 2];
  for (int64_t done = 0; ok && done < frames; done += CHUNK_FRAMES) {
    const int32_t want = frames - done < CHUNK_FRAMES ? (int32_t)(frames - done) : CHUNK_FRAMES;
    mix_callback(&mix, pcm, want);
    example_wav_pcm(out, pcm, want);
  }
  xm_free(mix.jingle);
  xm_free(mix.music);
  if (out && (ferror(out) | fclose(out))) ok = 0;
  if (!ok) {
    fprintf(stderr, "%s: %s: rendering or writing failed\n", argv[0], argv[3]);
    if (out) remove(argv[3]);
    return 1;
  }
  return 0;
}
