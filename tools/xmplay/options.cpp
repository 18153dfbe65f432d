// options.cpp — parsing xmplay's command line. Lengths are kept in frames:
// --seconds is converted at the rate in force (its decimal digits exactly,
// rounded down to a whole frame), so `--seconds 5` is 220500 frames at
// 44100 Hz, the same count as `--frames 220500`.
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "xm_player.h"

namespace {

constexpr int64_t MAX_SECONDS = 100000000;  // about three years: far beyond any use
constexpr int MAX_FRACTION_DIGITS = 9;

bool all_digits(const char* text) {
  if (!text || !*text) return false;
  for (const char* c = text; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}

bool parse_count(const char* text, int64_t& value) {
  if (!all_digits(text)) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

// "5", "2.5", ".25": whole seconds and up to nine decimals.
struct Seconds {
  int64_t whole = 0;
  int64_t fraction = 0;        // the decimals as an integer
  int64_t fraction_scale = 1;  // 10^(number of decimals)
};

bool parse_seconds(const char* text, Seconds& s) {
  if (!text || !*text) return false;
  const char* dot = std::strchr(text, '.');
  const std::string whole = dot ? std::string(text, dot) : std::string(text);
  const std::string fraction = dot ? std::string(dot + 1) : std::string();
  if (whole.empty() && fraction.empty()) return false;
  if (!whole.empty() && !parse_count(whole.c_str(), s.whole)) return false;
  if (!fraction.empty() && (!all_digits(fraction.c_str()) || fraction.size() > MAX_FRACTION_DIGITS)) return false;
  if (s.whole > MAX_SECONDS) return false;
  for (char c : fraction) {
    s.fraction = s.fraction * 10 + (c - '0');
    s.fraction_scale *= 10;
  }
  return true;
}

int64_t seconds_to_frames(const Seconds& s, int32_t rate) {
  return s.whole * rate + s.fraction * rate / s.fraction_scale;
}

}  // namespace

const char* usage_text(void) {
  return "Usage: xmplay [options] FILE.xm...\n"
         "  or:  xmplay -o OUT [options] FILE.xm\n"
         "  or:  xmplay --info FILE.xm...\n"
         "\n"
         "Plays XM (Extended Module) files one after another through the default\n"
         "audio output, each once to the end of its song, with a status line on a\n"
         "terminal: file, module name, order and row being heard, elapsed and total\n"
         "time, progress. FILE '-' is standard input.\n"
         "A song ends where it would come back to a row it has already played (the\n"
         "wrap to its restart position or a jump back); pattern loops play out.\n"
         "\n"
         "Keys while playing: q or Esc quits; Enter or n goes to the next file.\n"
         "\n"
         "Options:\n"
         "  -o OUT          render offline instead of playing: OUT ending in .wav gets\n"
         "                  a WAV file (16-bit stereo), '-' writes to standard output,\n"
         "                  any other name a raw file (signed 16-bit little-endian\n"
         "                  stereo, no header). Renders the song to its end, cut at the\n"
         "                  exact frame, unless --frames or --seconds says otherwise.\n"
         "                  One FILE only ('-' reads standard input). An existing file\n"
         "                  is kept unless --force is given; the output is written\n"
         "                  under a temporary name and renamed when complete.\n"
         "  --force         let -o replace an existing file, or write raw PCM to a\n"
         "                  terminal; never the FILE being read\n"
         "  --frames N      play or render at most N frames (stereo samples): the\n"
         "                  song's end comes first unless --loop is given\n"
         "  --seconds S     the same in seconds, e.g. 5 or 2.5 (rounded down to a frame)\n"
         "  --rate R        output rate in frames per second (default 44100; 345 to\n"
         "                  768000), for playing, rendering and --info's duration\n"
         "  --loop          repeat each song without end (Enter or n goes on), or for\n"
         "                  --frames or --seconds; with -o only to standard output\n"
         "                  unless --frames or --seconds gives the length\n"
         "  --info          describe each FILE: module and tracker name, channels,\n"
         "                  patterns, instruments, samples, frequency table, speed and\n"
         "                  BPM, song length and duration; plays nothing\n"
         "  -q, --quiet     no status line while playing, no progress bar while\n"
         "                  rendering (errors are still reported)\n"
         "  -h, --help      show this text\n"
         "  --version       show the version of xmplay and of the player library\n"
         "  --              end of options: every later argument is a FILE\n"
         "\n"
         "Examples:\n"
         "  xmplay song.xm                      play it once, to its end\n"
         "  xmplay *.xm                         play a whole folder, Enter skips\n"
         "  xmplay --loop song.xm               play it until q\n"
         "  xmplay --seconds 30 song.xm         play the first 30 seconds (or less)\n"
         "  xmplay --info - < song.xm           a module from standard input\n"
         "  xmplay -o song.wav song.xm          render the song to a WAV file\n"
         "  xmplay -o - --seconds 10 song.xm | aplay -f cd\n"
         "                                      pipe raw PCM to another player\n"
         "  xmplay -o out.wav --rate 48000 song.xm\n"
         "  xmplay --info *.xm                  what the files hold, how long they play\n"
         "\n"
         "A progress bar goes to standard error while rendering when that is a\n"
         "terminal. A file that cannot be loaded is reported (its name and why) and\n"
         "the others still play.\n"
         "\n"
         "Environment: XM_AUDIO_DRIVER=virtual plays on a silent virtual device,\n"
         "XM_AUDIO_DRIVER=none makes opening the device fail; any other value is\n"
         "reported and the real device plays.\n"
         "Exit status: 0 when every file played, 1 when a file or the device failed,\n"
         "2 for a usage error.\n";
}

std::string version_text(void) {
  const auto text = [](int32_t v) {
    return std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + "." + std::to_string(v % 100);
  };
  return "xmplay " + text(XM_PLAYER_VERSION) + " (player library " + text(xm_version()) + ")\n";
}

bool parse_options(int argc, char** argv, Options& options, std::string& error) {
  bool have_seconds = false, have_frames = false, options_done = false;
  Seconds seconds;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const std::string name = arg;
    if (options_done || name == "-" || arg[0] != '-') {
      options.inputs.push_back(name);
      continue;
    }
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (name == "--") {
      options_done = true;
    } else if (name == "-h" || name == "--help") {
      options.help = true;
      return true;
    } else if (name == "--version") {
      options.version = true;
      return true;
    } else if (name == "-o" || name == "--output") {
      if (!value || !*value) {
        error = name + " needs a file name ('-' for standard output)";
        return false;
      }
      options.output = value;
      ++i;
    } else if (name == "--frames") {
      if (!parse_count(value, options.frames)) {
        error = "--frames needs a whole number of frames (0 or more)";
        return false;
      }
      have_frames = true;
      ++i;
    } else if (name == "--seconds") {
      if (!parse_seconds(value, seconds)) {
        error = "--seconds needs a number of seconds, such as 5 or 2.5";
        return false;
      }
      have_seconds = true;
      ++i;
    } else if (name == "--rate") {
      int64_t rate = 0;
      if (!parse_count(value, rate) || rate < XM_RATE_MIN || rate > XM_RATE_MAX) {
        error = "--rate needs a rate from " + std::to_string(XM_RATE_MIN) + " to " + std::to_string(XM_RATE_MAX) +
                " frames per second";
        return false;
      }
      options.rate = static_cast<int32_t>(rate);
      ++i;
    } else if (name == "--loop") {
      options.loop = true;
    } else if (name == "-q" || name == "--quiet") {
      options.quiet = true;
    } else if (name == "--force") {
      options.force = true;
    } else if (name == "--info") {
      options.info = true;
    } else {
      error = "unknown option '" + name + "' (see --help)";
      return false;
    }
  }
  if (options.inputs.empty()) {
    error = "no XM file given (see --help)";
    return false;
  }
  if (have_frames && have_seconds) {
    error = "--frames and --seconds both give the length: use one";
    return false;
  }
  if (have_seconds) options.frames = seconds_to_frames(seconds, options.rate);
  if (options.info && !options.output.empty()) {
    error = "--info renders nothing: leave out -o";
    return false;
  }
  if (!options.output.empty()) {
    if (options.inputs.size() > 1) {
      error = "-o renders one FILE (" + std::to_string(options.inputs.size()) + " given)";
      return false;
    }
    if (options.loop && options.frames < 0 && options.output != "-") {
      error = "--loop without end cannot fill a file: give --frames or --seconds, or -o -";
      return false;
    }
  }
  return true;
}
