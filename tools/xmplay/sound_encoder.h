// sound_encoder.h — FLAC, Ogg Vorbis, Ogg Opus and AIFF through libsndfile
// (XM_HAVE_SNDFILE; without it every call refuses with NO_ENCODER_TEXT).
// The encoder writes to a file xmplay has opened (the temporary file
// beside the output, or a device), which must allow seeking: libsndfile
// goes back to fill in sizes and stream headers. The tags are set before
// the first frame, where every one of these formats wants them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "output_format.h"

// Why a compressed format cannot be had: this xmplay was built without
// libsndfile (XM_SNDFILE off, or the library was not found).
constexpr const char* NO_ENCODER_TEXT =
    "this build of xmplay has no compressed export (built without libsndfile): use .wav or raw PCM";

// True when this build encodes through libsndfile.
bool encoder_available(void);

// The texts written into the file: the module's name (UTF-8; left out
// when empty) and the program that made it ("xmplay 1.2.3").
struct SoundTags {
  std::string title;
  std::string software;
};

struct SoundEncoder;  // a libsndfile stream being written

// Starts `format` (one libsndfile encodes) at `rate` in `file`, which
// stays owned by the caller and open until encoder_close. Null with
// `error` holding the reason (without a file name) when libsndfile
// refuses the format, the rate or the file.
SoundEncoder* encoder_open(FILE* file, OutputFormat format, int32_t rate, const SoundTags& tags, std::string& error);
// Encodes `frames` frames of 16-bit stereo. False with `error` set.
bool encoder_write(SoundEncoder* encoder, const int16_t* pcm, int32_t frames, std::string& error);
// Finishes the stream (the last pages, the sizes) and releases it. False
// with `error` set when that failed.
bool encoder_close(SoundEncoder* encoder, std::string& error);
