/*
 * example_wav.h — writing 16-bit stereo PCM as a canonical WAV file (the
 * 44-byte RIFF header, PCM format 1), byte for byte as `xmplay -o` does.
 */
#ifndef EXAMPLE_WAV_H
#define EXAMPLE_WAV_H

#include <stdint.h>
#include <stdio.h>

/* The most frames a WAV file holds: its RIFF size must fit 32 bits. */
#define EXAMPLE_WAV_MAX_FRAMES ((int64_t)(0xFFFFFFFFu - 36) / 4)

/* Writes `value` as `bytes` little-endian bytes. */
static void example_put_le(FILE* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) fputc((int)((value >> (8 * i)) & 0xFF), out);
}

/* The header for `frames` frames at `rate`. */
static void example_wav_header(FILE* out, int32_t rate, uint32_t frames) {
  const uint32_t data_bytes = frames * 4;
  fwrite("RIFF", 1, 4, out);
  example_put_le(out, 36 + data_bytes, 4);
  fwrite("WAVEfmt ", 1, 8, out);
  example_put_le(out, 16, 4);                 /* format chunk size */
  example_put_le(out, 1, 2);                  /* PCM */
  example_put_le(out, 2, 2);                  /* channels */
  example_put_le(out, (uint32_t)rate, 4);     /* frames per second */
  example_put_le(out, (uint32_t)rate * 4, 4); /* bytes per second */
  example_put_le(out, 4, 2);                  /* bytes per frame */
  example_put_le(out, 16, 2);                 /* bits per value */
  fwrite("data", 1, 4, out);
  example_put_le(out, data_bytes, 4);
}

/* `frames` frames of interleaved int16 values, little-endian on every host. */
static void example_wav_pcm(FILE* out, const int16_t* pcm, int32_t frames) {
  for (int32_t i = 0; i < frames * 2; ++i) example_put_le(out, (uint16_t)pcm[i], 2);
}

#endif /* EXAMPLE_WAV_H */
