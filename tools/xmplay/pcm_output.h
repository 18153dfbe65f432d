// pcm_output.h — where xmplay writes rendered PCM: standard output or a
// file, as raw signed 16-bit little-endian stereo or as a WAV file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

struct PcmOutput {
  FILE* file = nullptr;
  bool owned = false;  // false for standard output
  std::string name;    // for messages
};

// Opens `name` ("-" = standard output). A name ending in ".wav" (any case)
// gets a WAV header for `frames` frames at `rate`. Returns false with `error`
// set ("NAME: reason") when the file cannot be opened or the WAV would be
// too large for its 32-bit sizes.
bool pcm_open(PcmOutput& out, const std::string& name, int64_t frames, int32_t rate, std::string& error);

// Writes `frames` frames (2 * frames values, converted to little-endian).
bool pcm_write(PcmOutput& out, const int16_t* pcm, int32_t frames, std::string& error);

// Flushes and closes. Returns false with `error` set when a write failed.
bool pcm_close(PcmOutput& out, std::string& error);
