// sound_encoder.cpp — sound_encoder.h over libsndfile's sf_open_fd: 16-bit
// PCM in FLAC and AIFF (the render's values exactly), Vorbis and Opus in
// Ogg at libsndfile's default quality. libsndfile keeps the reason of a
// failed open in one place for the whole program, so opens are made one at
// a time (batch rendering opens files on several threads).
#include "sound_encoder.h"

#if defined(XM_HAVE_SNDFILE)
#include <sndfile.h>

#include <mutex>

struct SoundEncoder {
  SNDFILE* file = nullptr;
  OutputFormat format;
  int32_t rate;
};

namespace {

std::mutex open_mutex;

int sndfile_format(OutputFormat format) {
  switch (format) {
    case OutputFormat::flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case OutputFormat::vorbis: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case OutputFormat::opus: return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case OutputFormat::aiff: return SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    case OutputFormat::raw:
    case OutputFormat::wav: break;
  }
  return 0;
}

}  // namespace

bool encoder_available(void) { return true; }

SoundEncoder* encoder_open(FILE* file, OutputFormat format, int32_t rate, const SoundTags& tags, std::string& error) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = sndfile_format(format);
  if (info.format == 0 || !file) {
    error = std::string("libsndfile does not write ") + format_label(format);
    return nullptr;
  }
  std::fflush(file);
  SNDFILE* sf = nullptr;
  {
    const std::lock_guard<std::mutex> lock(open_mutex);
    if (!sf_format_check(&info)) {
      error = std::string("libsndfile cannot write ") + format_label(format) + " at " + std::to_string(rate) + " Hz";
      return nullptr;
    }
    sf = sf_open_fd(fileno(file), SFM_WRITE, &info, 0);
    if (!sf) {
      error = std::string("libsndfile cannot write ") + format_label(format) + " at " + std::to_string(rate) +
              " Hz here (" + sf_strerror(nullptr) + ")";
      return nullptr;
    }
  }
  if ((!tags.title.empty() && sf_set_string(sf, SF_STR_TITLE, tags.title.c_str()) != 0) ||
      (!tags.software.empty() && sf_set_string(sf, SF_STR_SOFTWARE, tags.software.c_str()) != 0)) {
    error = std::string("cannot write the tags (") + sf_strerror(sf) + ")";
    sf_close(sf);
    return nullptr;
  }
  return new SoundEncoder{sf, format, rate};
}

bool encoder_write(SoundEncoder* encoder, const int16_t* pcm, int32_t frames, std::string& error) {
  if (frames <= 0) return true;
  if (sf_writef_short(encoder->file, pcm, frames) != frames) {
    // Some encoders (Vorbis) start at the first frames, and refuse a rate
    // only then.
    error = std::string("encoding ") + format_label(encoder->format) + " at " + std::to_string(encoder->rate) +
            " Hz failed (" + sf_strerror(encoder->file) + ")";
    return false;
  }
  return true;
}

bool encoder_close(SoundEncoder* encoder, std::string& error) {
  if (!encoder) return true;
  const int result = sf_close(encoder->file);
  delete encoder;
  if (result != 0) {
    error = std::string("finishing the file failed (") + sf_error_number(result) + ")";
    return false;
  }
  return true;
}

#else  // no libsndfile

struct SoundEncoder {};

bool encoder_available(void) { return false; }

SoundEncoder* encoder_open(FILE*, OutputFormat, int32_t, const SoundTags&, std::string& error) {
  error = NO_ENCODER_TEXT;
  return nullptr;
}

bool encoder_write(SoundEncoder*, const int16_t*, int32_t, std::string& error) {
  error = NO_ENCODER_TEXT;
  return false;
}

bool encoder_close(SoundEncoder* encoder, std::string&) {
  delete encoder;
  return true;
}

#endif
