/*
 * portaudio_play.c — plays one pass of an XM song through the program's own
 * PortAudio stream: the player makes no sound itself here, the stream's
 * callback pulls each buffer from xm_render. This is the way to put the
 * player under any audio API (SDL, miniaudio, a game engine's mixer).
 *
 *   example_portaudio_play song.xm
 *
 * Threads: the callback runs on PortAudio's audio thread. It is the only
 * caller of the player while the stream runs; the main thread only waits
 * and reads the frame count, an atomic. xm_render allocates nothing and
 * takes no lock, so it is fit for a real-time callback.
 */
#include <portaudio.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>

#include "example_files.h"
#include "xm_player.h"

#define RATE 44100

typedef struct Song {
  XmModule* module;
  int64_t frames;           /* one pass of the song */
  atomic_llong frames_done; /* written by the callback, read by main */
} Song;

/* PortAudio asks for `count` frames of interleaved 16-bit stereo. */
static int pull_audio(const void* input, void* output, unsigned long count, const PaStreamCallbackTimeInfo* time,
                      PaStreamCallbackFlags flags, void* user) {
  (void)input;
  (void)time;
  (void)flags;
  Song* song = (Song*)user;
  int16_t* pcm = (int16_t*)output;
  const int64_t done = atomic_load(&song->frames_done);
  int64_t want = song->frames - done;
  if (want > (int64_t)count) want = (int64_t)count;
  const int32_t got = want > 0 ? xm_render(song->module, pcm, (int32_t)want) : 0;
  /* Past the song's end: silence. */
  memset(pcm + 2 * got, 0, ((size_t)count - (size_t)got) * 4);
  atomic_store(&song->frames_done, done + got);
  return done + got >= song->frames ? paComplete : paContinue;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s SONG.xm\n", argv[0]);
    return 2;
  }
  example_install_files();
  Song song;
  song.module = example_load(argv[0], argv[1]);
  if (!song.module) return 1;
  song.frames = xm_song_frames(song.module, RATE);
  atomic_init(&song.frames_done, 0);

  /* The pull API: no xm_audio_open, no xm_play. */
  if (!xm_render_begin(song.module, RATE)) {
    fprintf(stderr, "%s: cannot start rendering\n", argv[0]);
    xm_free(song.module);
    return 1;
  }

  PaStream* stream = NULL;
  PaError error = Pa_Initialize();
  if (error == paNoError)
    error = Pa_OpenDefaultStream(&stream, 0, 2, paInt16, RATE, paFramesPerBufferUnspecified, pull_audio, &song);
  if (error == paNoError) error = Pa_StartStream(stream);
  if (error == paNoError) {
    while (Pa_IsStreamActive(stream) == 1) {
      const int64_t done = atomic_load(&song.frames_done);
      printf("\r%s  %5.1f / %5.1f s", argv[1], (double)done / RATE, (double)song.frames / RATE);
      fflush(stdout);
      Pa_Sleep(250);
    }
    printf("\n");
  }
  if (stream) Pa_CloseStream(stream);
  Pa_Terminate();

  xm_render_end(song.module);
  xm_free(song.module);
  if (error != paNoError) {
    fprintf(stderr, "%s: audio output: %s\n", argv[0], Pa_GetErrorText(error));
    return 1;
  }
  return 0;
}
