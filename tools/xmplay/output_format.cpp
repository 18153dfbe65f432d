// output_format.cpp — the output formats' names, extensions and labels.
#include "output_format.h"

#include <cctype>

namespace {

// Maps between format names, file extensions and OutputFormat values. Text going in is lowercased
// and looked up by a linear scan of a constant table; values going out pass through a switch. The
// two lookups differ on a miss: an unknown format name is reported as false, while an unknown
// extension quietly means raw. Nothing here keeps state between calls.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct Name {
  const char* name;
  OutputFormat format;
};
// --format's names and, with a dot, the extensions that choose a format.
constexpr Name FORMAT_NAMES[] = {{"raw", OutputFormat::raw},       {"wav", OutputFormat::wav},
                                 {"flac", OutputFormat::flac},     {"ogg", OutputFormat::vorbis},
                                 {"vorbis", OutputFormat::vorbis}, {"opus", OutputFormat::opus},
                                 {"aiff", OutputFormat::aiff}};
// ".raw" needs no entry, since whatever is not found here becomes raw anyway. Entries are
// lowercase because they are compared with lowercased text.
constexpr Name EXTENSIONS[] = {{".wav", OutputFormat::wav},    {".flac", OutputFormat::flac},
                               {".ogg", OutputFormat::vorbis}, {".oga", OutputFormat::vorbis},
                               {".opus", OutputFormat::opus},  {".aiff", OutputFormat::aiff},
                               {".aif", OutputFormat::aiff}};

}  // namespace

// On a miss `format` keeps the value the caller gave it.
bool parse_format_name(const std::string& name, OutputFormat& format) {
  const std::string l = lower(name);
  for (const Name& n : FORMAT_NAMES)
    if (l == n.name) {
      format = n.format;
      return true;
    }
  return false;
}

OutputFormat format_of_name(const std::string& name) {
  if (name == "-") return OutputFormat::raw;
  const size_t dot = name.find_last_of('.');
  const size_t slash = name.find_last_of("/\\");
  // A dot before the last slash belongs to a folder: in "mix.wav/song" the dot is at 3 and the
  // slash at 7, so the name has no extension and gives raw.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return OutputFormat::raw;
  const std::string extension = lower(name.substr(dot));
  for (const Name& e : EXTENSIONS)
    if (extension == e.name) return e.format;
  return OutputFormat::raw;
}

const char* format_extension(OutputFormat format) {
  // Without a default label, compilers can warn when a new enumerator is not handled. Raw leaves
  // the switch and shares the final return.
  switch (format) {
    case OutputFormat::wav: return ".wav";
    case OutputFormat::flac: return ".flac";
    case OutputFormat::vorbis: return ".ogg";
    case OutputFormat::opus: return ".opus";
    case OutputFormat::aiff: return ".aiff";
    case OutputFormat::raw: break;
  }
  return ".raw";
}

const char* format_label(OutputFormat format) {
  switch (format) {
    case OutputFormat::wav: return "WAV";
    case OutputFormat::flac: return "FLAC";
    case OutputFormat::vorbis: return "Ogg Vorbis";
    case OutputFormat::opus: return "Ogg Opus";
    case OutputFormat::aiff: return "AIFF";
    case OutputFormat::raw: break;
  }
  return "raw PCM";
}

// pcm_open uses this to choose between an encoder and direct writes, so a format added to the enum
// counts as encoded unless it is excluded here.
bool format_is_encoded(OutputFormat format) { return format != OutputFormat::raw && format != OutputFormat::wav; }

// Exact matches only: 44100 is turned down, not rounded to 48000.
bool opus_takes_rate(int32_t rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}
