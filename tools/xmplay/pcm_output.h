// pcm_output.h — where xmplay writes rendered PCM: standard output or a
// file, as raw signed 16-bit little-endian stereo or as a WAV file (written
// here), or FLAC, Ogg Vorbis, Ogg Opus or AIFF (through sound_encoder.h). A file
// is written under a temporary name in its folder and renamed into place
// only when the render is complete, so that a failed or interrupted render
// never leaves a truncated file under the real name (devices and pipes
// named with -o, such as /dev/null, are written directly).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "output_format.h"
#include "sound_encoder.h"

struct PcmOutput {
  FILE* file = nullptr;
  bool owned = false;               // false for standard output
  std::string name;                 // for messages
  std::string path;                 // the output's own path; empty for standard output
  std::string temporary;            // the file being written, renamed to `path` at the end; empty when direct
  SoundEncoder* encoder = nullptr;  // the compressed formats' stream into `file`; null for raw and WAV
};

// Whether `name` may receive the render of `input` (the refusals listed
// at pcm_open); `direct` tells an existing device or pipe, written in place.
bool pcm_check_destination(const std::string& name, const std::string& input, bool force, bool& direct,
                           std::string& error);

// Opens `name` ("-" = standard output) for the render of `input` in
// `format`: WAV gets its header for `frames` frames at `rate`; the encoded
// formats (never to standard output) get `tags`. Returns false with
// `error` set ("NAME: reason") when:
//   - the output is the input file itself (any path to it), even with `force`;
//   - a regular file exists there and `force` is false;
//   - standard output is a terminal and `force` is false;
//   - it is a folder, cannot be created, or the WAV would be too large for
//     its 32-bit sizes;
//   - libsndfile refuses the format at `rate` (or this build has none).
bool pcm_open(PcmOutput& out, const std::string& name, const std::string& input, bool force, OutputFormat format,
              int64_t frames, int32_t rate, const SoundTags& tags, std::string& error);

// Writes `frames` frames (2 * frames values, converted to little-endian, or
// handed to the encoder).
bool pcm_write(PcmOutput& out, const int16_t* pcm, int32_t frames, std::string& error);

// Flushes and closes. With `complete` the temporary file takes the output's
// name; otherwise (a failed render) it is removed. Returns false with
// `error` set when a write or the rename failed (nothing is left then).
bool pcm_close(PcmOutput& out, bool complete, std::string& error);
