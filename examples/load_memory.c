/*
 * load_memory.c — loads a module from a buffer in memory instead of a file:
 * for modules built into the program, unpacked from an archive or fetched
 * over the network. No file callbacks are needed.
 *
 *   example_load_memory song.xm out.wav
 *
 * The file is read into memory here only to have a buffer. The player reads
 * the buffer during xm_load_memory and keeps its own copies, so the buffer
 * may go right after. The WAV is byte for byte what `xmplay -o` writes.
 */
#include <stdio.h>
#include <stdlib.h>

#include "example_wav.h"
#include "xm_player.h"

#define RATE 44100
#define CHUNK_FRAMES 4096

/* The whole file in a malloc'd buffer, or NULL. */
static void* read_file(const char* path, size_t* bytes) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  void* data = NULL;
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size >= 0 && fseek(f, 0, SEEK_SET) == 0) {
    data = malloc(size > 0 ? (size_t)size : 1);
    if (data && fread(data, 1, (size_t)size, f) != (size_t)size) {
      free(data);
      data = NULL;
    }
  }
  fclose(f);
  *bytes = size > 0 ? (size_t)size : 0;
  return data;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s SONG.xm OUT.wav\n", argv[0]);
    return 2;
  }
  size_t bytes = 0;
  void* data = read_file(argv[1], &bytes);
  if (!data) {
    fprintf(stderr, "%s: %s: cannot read the file\n", argv[0], argv[1]);
    return 1;
  }
  XmModule* module = xm_load_memory(data, bytes, NULL);
  free(data); /* the module holds all it needs */
  if (!module) {
    fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], xm_load_error_text(xm_load_error()));
    return 1;
  }

  /* From here on as with a module loaded from a file. */
  const int64_t frames = xm_song_frames(module, RATE);
  FILE* out = frames > 0 && frames <= EXAMPLE_WAV_MAX_FRAMES ? fopen(argv[2], "wb") : NULL;
  int ok = out != NULL && xm_render_begin(module, RATE);
  if (ok) example_wav_header(out, RATE, (uint32_t)frames);
  static int16_t pcm[CHUNK_FRAMES * 2];
  for (int64_t done = 0; ok && done < frames;) {
    const int32_t want = frames - done < CHUNK_FRAMES ? (int32_t)(frames - done) : CHUNK_FRAMES;
    const int32_t got = xm_render(module, pcm, want);
    if (got <= 0) ok = 0;
    example_wav_pcm(out, pcm, got);
    done += got;
  }
  xm_free(module); /* ends the rendering too */
  if (out && (ferror(out) | fclose(out))) ok = 0;
  if (!ok) {
    fprintf(stderr, "%s: %s: rendering or writing failed\n", argv[0], argv[2]);
    if (out) remove(argv[2]);
    return 1;
  }
  return 0;
}
