// options.cpp — parsing xmplay's command line.
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool parse_count(const char* text, int64_t& value) {
  if (!text || !*text) return false;
  for (const char* c = text; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

}  // namespace

const char* usage_text(void) {
  return "Usage: xmplay [options] FILE.xm\n"
         "Plays an XM (Extended Module) file through the default audio output until\n"
         "Esc, q or Enter is pressed, showing the order, row and time being heard.\n"
         "\n"
         "Options:\n"
         "  -o OUT        render offline instead of playing: OUT ending in .wav gets a\n"
         "                WAV file, '-' writes to standard output, any other name gets\n"
         "                raw PCM (signed 16-bit little-endian stereo)\n"
         "  --frames N    frames (stereo samples) to render with -o, at 44100 Hz\n"
         "  -h, --help    show this text\n"
         "\n"
         "Environment: XM_AUDIO_DRIVER=virtual plays on a silent virtual device,\n"
         "XM_AUDIO_DRIVER=none makes opening the device fail.\n"
         "Exit status: 0 done, 1 an error with the file or the device, 2 bad usage.\n";
}

bool parse_options(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      options.help = true;
      return true;
    }
    if (std::strcmp(arg, "-o") == 0 || std::strcmp(arg, "--output") == 0) {
      if (i + 1 >= argc) {
        error = std::string(arg) + " needs a file name ('-' for standard output)";
        return false;
      }
      options.output = argv[++i];
      if (options.output.empty()) {
        error = std::string(arg) + " needs a file name ('-' for standard output)";
        return false;
      }
      continue;
    }
    if (std::strcmp(arg, "--frames") == 0) {
      if (i + 1 >= argc || !parse_count(argv[i + 1], options.frames)) {
        error = "--frames needs a whole number of frames (0 or more)";
        return false;
      }
      ++i;
      continue;
    }
    if (arg[0] == '-' && arg[1] != '\0') {
      error = std::string("unknown option '") + arg + "' (see --help)";
      return false;
    }
    if (!options.input.empty()) {
      error = "only one XM file can be given (see --help)";
      return false;
    }
    options.input = arg;
  }
  if (options.input.empty()) {
    error = "no XM file given (see --help)";
    return false;
  }
  if (!options.output.empty() && options.frames < 0) {
    error = "-o needs --frames N: the number of frames to render";
    return false;
  }
  if (options.output.empty() && options.frames >= 0) {
    error = "--frames needs -o OUT: where to write the rendered frames";
    return false;
  }
  return true;
}
