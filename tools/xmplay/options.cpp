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

// Bounds the whole part so that seconds_to_frames cannot overflow: at 768000 frames per second,
// the highest rate the usage text allows, this gives 76800000000000 frames, far inside 64 bits.
constexpr int64_t MAX_SECONDS = 100000000;  // about three years: far beyond any use
// Nine digits keep the other product of seconds_to_frames small too: 999999999 times 768000 is
// below 10^15.
constexpr int MAX_FRACTION_DIGITS = 9;
constexpr int64_t MAX_JOBS = 1024;  // the files one run may write at once (output_file_posix.cpp's slots)

// True for one or more ASCII digits and nothing else. Null arrives here when an option that needs
// a value is the last argument, so the parsers built on this report it as a bad value instead of
// reading through it.
bool all_digits(const char* text) {
  if (!text || !*text) return false;
  for (const char* c = text; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}

// Reads a count from 0 up to the largest int64_t; `value` is written on success only. Checking the
// digits first shuts out what strtoll would let through by itself: leading blanks, a sign, text
// after the number. Callers therefore need no test for negative values.
bool parse_count(const char* text, int64_t& value) {
  if (!all_digits(text)) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise make a good number fail. 9223372036854775808, one more than fits, is refused this
  // way.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

// "5", "2.5", ".25": whole seconds and up to nine decimals.
struct Seconds {
  // The value is whole + fraction / fraction_scale, kept in integers until the rate is known:
  // "2.05" is 2, 5 and 100. The scale preserves the zero after the point, which the 5 alone would
  // lose.
  int64_t whole = 0;
  int64_t fraction = 0;        // the decimals as an integer
  int64_t fraction_scale = 1;  // 10^(number of decimals)
};

// Splits at the first point and checks the two sides separately. Either side may be empty but not
// both, so "5." and ".5" pass while "." fails; in "1.2.3" the second point lands in the fraction
// and fails its digit check.
bool parse_seconds(const char* text, Seconds& s) {
  if (!text || !*text) return false;
  const char* dot = std::strchr(text, '.');
  const std::string whole = dot ? std::string(text, dot) : std::string(text);
  const std::string fraction = dot ? std::string(dot + 1) : std::string();
  if (whole.empty() && fraction.empty()) return false;
  if (!whole.empty() && !parse_count(whole.c_str(), s.whole)) return false;
  // The length is checked before the digits are accumulated, which keeps both the fraction and its
  // scale (at most 10^9) in range.
  if (!fraction.empty() && (!all_digits(fraction.c_str()) || fraction.size() > MAX_FRACTION_DIGITS)) return false;
  if (s.whole > MAX_SECONDS) return false;
  for (char c : fraction) {
    s.fraction = s.fraction * 10 + (c - '0');
    s.fraction_scale *= 10;
  }
  return true;
}

// "-6", "+3.5", "0.25": a signed decimal number of dB within the library's
// range (it keeps the nearest tenth).
bool parse_gain(const char* text, float& db) {
  // The sign is skipped for the checks only; strtod below gets the whole text and applies it.
  // Checking for plain digits first keeps out forms strtod would accept, such as "1e1", "inf" or
  // hexadecimal, and a second sign as in "+-5".
  if (!text || !*text) return false;
  const char* digits = text + (*text == '+' || *text == '-' ? 1 : 0);
  const char* dot = std::strchr(digits, '.');
  const std::string whole = dot ? std::string(digits, dot) : std::string(digits);
  const std::string fraction = dot ? std::string(dot + 1) : std::string();
  if (whole.empty() && fraction.empty()) return false;
  if (!whole.empty() && !all_digits(whole.c_str())) return false;
  if (!fraction.empty() && !all_digits(fraction.c_str())) return false;
  // Counts characters, not magnitude: "020" passes and "0020" does not. The real limit is the
  // range test on the converted value.
  if (whole.size() > 3 || fraction.size() > MAX_FRACTION_DIGITS) return false;
  const double value = std::strtod(text, nullptr);
  // Tested as a double before narrowing, so `db` changes only when the gain is within the
  // library's limits.
  if (value < XM_GAIN_DB_MIN || value > XM_GAIN_DB_MAX) return false;
  db = static_cast<float>(value);
  return true;
}

// Multiplies before dividing, or the fraction would vanish: 2.5 s at 44100 is 2 * 44100 + 5 *
// 44100 / 10 = 110250, whereas 5 / 10 first would give 0. Both operands are non-negative, so the
// division rounds down: 0.333 s gives 14685 frames, not 14685.3.
int64_t seconds_to_frames(const Seconds& s, int32_t rate) {
  return s.whole * rate + s.fraction * rate / s.fraction_scale;
}

}  // namespace

// A string literal, so the pointer stays valid for the whole run and the caller frees nothing. The
// text is separate from the parser: an option, limit or default changed in parse_options has to be
// changed here as well.
const char* usage_text(void) {
  return "Usage: xmplay [options] FILE.xm...\n"
         "  or:  xmplay -o OUT [options] FILE.xm\n"
         "  or:  xmplay --render [-o FOLDER] [--format F] [--jobs N] [options] FILE-OR-FOLDER...\n"
         "  or:  xmplay --info [--json] FILE.xm...\n"
         "\n"
         "Plays XM (Extended Module) files one after another through the default\n"
         "audio output, each once to the end of its song, with a status line on a\n"
         "terminal: file, module name, order and row being heard, elapsed and total\n"
         "time, progress; or with the tracker view (v, --view pattern): the rows\n"
         "around the one being heard, a column per channel, a level bar per channel.\n"
         "FILE '-' is standard input.\n"
         "A song ends where it would come back to a row it has already played (the\n"
         "wrap to its restart position or a jump back); pattern loops play out.\n"
         "\n"
         "Keys while playing:\n"
         "  Space           pause / resume\n"
         "  Left, Right     5 s back / forward (with Shift or Ctrl: 30 s)\n"
         "  Up, Down        previous / next order (also PgUp, PgDn)\n"
         "  n, Enter        next file (openmpt123's n differs)   p  previous file\n"
         "  1..9, 0         mute / unmute channel 1..10 of the current bank\n"
         "  Tab             next bank of ten channels (11..20, 21..30, ...)\n"
         "  !               unmute every channel\n"
         "  v               tracker view on / off\n"
         "  f               FT2 reading on / off (goes on at the same place)\n"
         "  i               next interpolation: nearest, linear, cubic, sinc (goes on\n"
         "                  at the same place)\n"
         "  h, ?            show these keys\n"
         "  q, Esc          quit\n"
         "\n"
         "Options (--option=value works as --option value):\n"
         "  -o OUT          render offline instead of playing: OUT ending in .wav gets\n"
         "                  a WAV file (16-bit stereo), .flac FLAC, .ogg Ogg Vorbis,\n"
         "                  .opus Ogg Opus, .aiff AIFF (tagged with the module's name),\n"
         "                  '-' writes to standard output, any other name a raw file\n"
         "                  (signed 16-bit little-endian stereo, no header). Renders\n"
         "                  the song to its end, cut at the exact frame, unless\n"
         "                  --frames or --seconds says otherwise. One FILE only ('-'\n"
         "                  reads standard input). An existing file is kept unless\n"
         "                  --force is given; the output is written under a temporary\n"
         "                  name and renamed when complete.\n"
         "  --format F      the format of -o or --render whatever the name: wav, flac,\n"
         "                  ogg (Vorbis), opus, aiff or raw. FLAC and AIFF hold the\n"
         "                  render exactly, Vorbis and Opus are lossy; Opus is rendered\n"
         "                  at 48000 Hz unless --rate gives 8000, 12000, 16000 or 24000\n"
         "  --render        render each FILE to a file of its own, beside it or in the\n"
         "                  folder -o names (created if missing), with the same base\n"
         "                  name and the format's extension (default wav); a folder\n"
         "                  given renders its *.xm files (not its subfolders). A file\n"
         "                  that fails is reported with the reason and the others go\n"
         "                  on; a progress line on a terminal\n"
         "  --jobs N        with --render: render N files at once (default: one per\n"
         "                  core this process may run on)\n"
         "  --force         let -o or --render replace an existing file, or write raw\n"
         "                  PCM to a terminal; never the FILE being read\n"
         "  --frames N      play or render at most N frames (stereo samples): the\n"
         "                  song's end comes first unless --loop is given\n"
         "  --seconds S, -t S  the same in seconds, e.g. 5 or 2.5 (rounded down)\n"
         "  --seek TIME     start at TIME seconds into the song (exact: the same\n"
         "                  sound as playing there from the start), also with -o\n"
         "  --start-order N start at order N (0-based), also with -o\n"
         "  --mute LIST     mute channels, e.g. 1,3 or 2-5 (1-based), also with -o\n"
         "  --solo LIST     mute every channel but these\n"
         "  --ft2           play as FastTracker 2 plays (the FT2 reading), also with -o\n"
         "                  and --info (its duration in that reading); the key f\n"
         "                  switches the reading while playing\n"
         "  --interpolation M  how samples are read between their values: nearest,\n"
         "                  linear (the default), cubic (a 4-point spline) or sinc (an\n"
         "                  8-point windowed sinc, the cleanest on high notes); also\n"
         "                  with -o and --render; the key i cycles them while playing\n"
         "  --stereo P      stereo separation in percent: 0 mono, 100 as the module\n"
         "                  pans (the default), up to 200 wider; also with -o\n"
         "  --gain DB       output gain in dB, -40 to +20 in steps of 0.1 (default 0),\n"
         "                  before the 16-bit output saturates; also with -o\n"
         "  --rate R        output rate in frames per second (default 44100; 345 to\n"
         "                  768000), for playing, rendering and --info's duration\n"
         "  --repeat N      play each song N times (0: without end); every pass is\n"
         "                  counted as long as the first\n"
         "  --loop, -l      repeat each song without end (--repeat 0; Enter or n goes\n"
         "                  on); with -o only to standard output unless --frames or\n"
         "                  --seconds gives the length\n"
         "  --view pattern  start with the tracker view (--view status: without)\n"
         "  --info          describe each FILE: module and tracker name, channels,\n"
         "                  patterns, instruments and samples with their names,\n"
         "                  frequency table, speed and BPM, song length, reading,\n"
         "                  stereo separation, gain and duration; plays nothing\n"
         "  --json          with --info: the same as one JSON array, an object per file\n"
         "  -q, --quiet     no status line while playing, no progress bar while\n"
         "                  rendering (errors are still reported)\n"
         "  -h, --help      show this text\n"
         "  --version       show the version of xmplay and of the player library\n"
         "  --              end of options: every later argument is a FILE\n"
         "\n"
         "Examples:\n"
         "  xmplay song.xm                      play it once, to its end\n"
         "  xmplay *.xm                         play a whole folder, Enter skips\n"
         "  xmplay -l song.xm                   play it until q\n"
         "  xmplay -t 30 song.xm                play the first 30 seconds (or less)\n"
         "  xmplay --view pattern --solo 1,2 song.xm\n"
         "                                      watch the rows, hear two channels\n"
         "  xmplay --info - < song.xm           a module from standard input\n"
         "  xmplay --info --json song.xm        the same for scripts\n"
         "  xmplay -o song.wav song.xm          render the song to a WAV file\n"
         "  xmplay -o - --seek 30 song.xm | aplay -f cd\n"
         "                                      pipe raw PCM from 0:30 on to another player\n"
         "  xmplay -o out.wav --rate 48000 song.xm\n"
         "  xmplay --ft2 -o ft2.wav song.xm     render it as FastTracker 2 plays it\n"
         "  xmplay -o song.flac song.xm         render it to FLAC, tagged with its name\n"
         "  xmplay --render --format flac -o flac/ mods/\n"
         "                                      every module of mods/ to flac/NAME.flac\n"
         "\n"
         "A progress bar goes to standard error while rendering when that is a\n"
         "terminal (with --render: files done, audio rendered, time left). A file\n"
         "that cannot be loaded is reported (its name and why) and the others still\n"
         "play or render.\n"
         "\n"
         "Environment: XM_AUDIO_DRIVER=virtual plays on a silent virtual device,\n"
         "XM_AUDIO_DRIVER=none makes opening the device fail; any other value is\n"
         "reported and the real device plays.\n"
         "Exit status: 0 when every file played or rendered, 1 when a file, an\n"
         "output or the device failed, 2 for a usage error.\n";
}

namespace {

// Unpacks a version number holding two decimal digits each for minor and patch: 10203 becomes
// "1.2.3". The parts are not padded with zeros.
std::string dotted(int32_t v) {
  return std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + "." + std::to_string(v % 100);
}

}  // namespace

// The version of the header xmplay was built with, and of the library it
// runs with.
const char* version_text(void) {
  // Built at the first call and kept, because the returned pointer must outlive the call. The
  // header's number is fixed when xmplay is compiled while xm_version() is asked at run time, so
  // the two can differ with a shared library.
  static const std::string text =
      "xmplay " + dotted(XM_PLAYER_VERSION) + " (player library " + dotted(xm_version()) + ")\n";
  return text.c_str();
}

// The program's name and version without the library's and without a line end, unlike
// version_text. The static string keeps the pointer valid here too.
const char* software_text(void) {
  static const std::string text = "xmplay " + dotted(XM_PLAYER_VERSION);
  return text.c_str();
}

namespace {

// "1,3,5-8": channels 1..64 (1-based) as a mask of 0-based bits.
bool parse_channels(const char* text, uint64_t& mask) {
  // Fills the mask item by item: "1,3,5-8" sets bits 0, 2 and 4 to 7, which is 0xF5. Overlapping
  // items are harmless since bits are only ORed in. On failure the mask may be partly filled, so a
  // caller must not use it then.
  if (!text || !*text) return false;
  mask = 0;
  std::string list = text;
  size_t at = 0;
  // The test is <= so that a trailing comma still yields one last, empty item, which parse_count
  // refuses: "1," is an error, as is "1,,2". substr accepts a start equal to the size.
  while (at <= list.size()) {
    const size_t comma = list.find(',', at);
    const std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    // Only the first dash splits, so "1-2-3" leaves "2-3" as the upper end and fails, and "-3" or
    // "2-" fails on its empty side.
    const size_t dash = item.find('-');
    int64_t first = 0, last = 0;
    if (dash == std::string::npos) {
      if (!parse_count(item.c_str(), first)) return false;
      last = first;
    } else if (!parse_count(item.substr(0, dash).c_str(), first) || !parse_count(item.substr(dash + 1).c_str(), last)) {
      return false;
    }
    // Together the three tests put both ends in 1..64, which keeps the shift below within 0..63. A
    // reversed range such as 5-2 is refused, not swapped.
    if (first < 1 || last > 64 || first > last) return false;
    // The one has to be 64 bits wide: shifting a plain int would be undefined for the higher
    // channels.
    for (int64_t c = first; c <= last; ++c) mask |= uint64_t{1} << (c - 1);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return true;
}

// Used with is_flag to judge an inline value: it holds the options that may be written as
// --option=value. The branches of parse_options read the values themselves.
bool takes_value(const std::string& name) {
  for (const char* n :
       {"-o", "--output", "--frames", "--seconds", "-t", "--rate", "--repeat", "--seek", "--start-order", "--mute",
        "--solo", "--view", "--format", "--jobs", "--interpolation", "--stereo", "--gain"})
    if (name == n) return true;
  return false;
}

// The long options that take no value. A new one belongs here as well as in parse_options; without
// it, "--name=x" would match its branch and the "x" would be dropped silently. Short forms are
// absent because an '=' is not split off them.
bool is_flag(const std::string& name) {
  for (const char* n : {"--help", "--version", "--loop", "--quiet", "--force", "--info", "--json", "--ft2", "--render"})
    if (name == n) return true;
  return false;
}

}  // namespace

// Works in two passes: the loop reads each argument and checks it alone, then the checks after it
// settle defaults and combinations, which makes the order of options on the command line
// irrelevant to them. On false `error` is set and `options` may be half filled. --help and
// --version return at once, before a missing FILE can be an error, but a mistake to their left is
// still reported.
bool parse_options(int argc, char** argv, Options& options, std::string& error) {
  bool have_seconds = false, have_frames = false, options_done = false, have_repeat = false;
  bool have_mute = false, have_solo = false, have_format = false, have_rate = false, have_jobs = false;
  uint64_t mute = 0, solo = 0;
  Seconds seconds, seek;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    std::string name = arg;
    // A lone "-" is an input, standard input, and so is everything after "--", even a name that
    // starts with a dash.
    if (options_done || name == "-" || arg[0] != '-') {
      options.inputs.push_back(name);
      continue;
    }
    // --option=value as well as --option value.
    std::string inline_value;
    bool has_inline = false;
    // Requires two dashes and something after them, so "-t=5" is not split and ends as an unknown
    // option, and a plain "--" keeps its meaning.
    if (name.size() > 2 && name[1] == '-') {
      const size_t eq = name.find('=');
      if (eq != std::string::npos) {
        inline_value = name.substr(eq + 1);
        name = name.substr(0, eq);
        has_inline = true;
      }
    }
    // Only a look at the next argument, not yet taken; null when there is none. It may start with
    // a dash, which is what lets "-o -" and "--gain -6" work. An inline value points into
    // `inline_value`, which lives until the end of this round of the loop.
    const char* value = has_inline ? inline_value.c_str() : i + 1 < argc ? argv[i + 1] : nullptr;
    // Gives "--loop=1" a fitting message. An unknown name with a value passes here and is reported
    // by the last branch.
    if (has_inline && !takes_value(name) && is_flag(name)) {
      error = name + " takes no value (see --help)";
      return false;
    }
    // Steps over the value once a branch has accepted it. With "--rate 48000 song.xm" this skips
    // 48000; with "--rate=48000 song.xm" nothing may be skipped, or song.xm would be lost.
    const auto consumed = [&] {
      if (!has_inline) ++i;
    };
    if (name == "--") {
      options_done = true;
    } else if (name == "-h" || name == "--help") {
      options.help = true;
      return true;
    } else if (name == "--version") {
      options.version = true;
      return true;
    } else if (name == "-o" || name == "--output") {
      // An empty name is refused because an empty options.output is how the rest of the program
      // knows that -o was not given.
      if (!value || !*value) {
        error = name + " needs a file name ('-' for standard output)";
        return false;
      }
      options.output = value;
      consumed();
    } else if (name == "--frames") {
      // Zero is a valid length; a negative options.frames stands for no length given, which the
      // --loop checks below rely on.
      if (!parse_count(value, options.frames)) {
        error = "--frames needs a whole number of frames (0 or more)";
        return false;
      }
      have_frames = true;
      consumed();
    } else if (name == "--seconds" || name == "-t") {
      // Kept as Seconds for now: a later --rate, or the Opus format, can still change the rate.
      if (!parse_seconds(value, seconds)) {
        error = name + " needs a number of seconds, such as 5 or 2.5";
        return false;
      }
      have_seconds = true;
      consumed();
    } else if (name == "--seek") {
      if (!parse_seconds(value, seek)) {
        error = "--seek needs a time in seconds, such as 30 or 2.5";
        return false;
      }
      // The text also marks that --seek was given, since a position of 0 frames could not.
      // parse_seconds has refused an empty one.
      options.seek_text = value;
      consumed();
    } else if (name == "--start-order") {
      int64_t order = 0;
      // Compared as 64 bits before the cast to 32, as in the other numeric branches, so that a
      // huge number cannot wrap into the valid range. For --rate, 4295011396 would otherwise turn
      // into 44100.
      if (!parse_count(value, order) || order > 255) {
        error = "--start-order needs an order from 0 to 255";
        return false;
      }
      options.start_order = static_cast<int32_t>(order);
      consumed();
    } else if (name == "--repeat") {
      int64_t repeat = 0;
      if (!parse_count(value, repeat) || repeat > 1000000) {
        error = "--repeat needs a number of passes (0 for without end)";
        return false;
      }
      options.repeat = static_cast<int32_t>(repeat);
      have_repeat = true;
      consumed();
    } else if (name == "--mute" || name == "--solo") {
      // Both options share this branch and write their own mask. parse_channels clears it first,
      // so a repeated --mute replaces the earlier list and does not add to it.
      uint64_t& mask = name == "--mute" ? mute : solo;
      if (!parse_channels(value, mask)) {
        error = name + " needs channels from 1 to 64, such as 1,3 or 2-5";
        return false;
      }
      (name == "--mute" ? have_mute : have_solo) = true;
      consumed();
    } else if (name == "--view") {
      if (!value || (std::strcmp(value, "pattern") != 0 && std::strcmp(value, "status") != 0)) {
        error = "--view needs 'pattern' (the tracker view) or 'status' (the status line only)";
        return false;
      }
      options.view_pattern = std::strcmp(value, "pattern") == 0;
      consumed();
    } else if (name == "--interpolation") {
      int32_t mode = -1;
      // Finds the mode by comparing with interpolation_name, which keeps the accepted words and
      // the displayed ones the same. It relies on the modes being consecutive, non-negative
      // integers from nearest to sinc.
      for (int32_t m = XM_INTERPOLATION_NEAREST; m <= XM_INTERPOLATION_SINC; ++m)
        if (value && std::strcmp(value, interpolation_name(m)) == 0) mode = m;
      if (mode < 0) {
        error = "--interpolation needs nearest, linear, cubic or sinc";
        return false;
      }
      options.interpolation = mode;
      consumed();
    } else if (name == "--rate") {
      int64_t rate = 0;
      if (!parse_count(value, rate) || rate < XM_RATE_MIN || rate > XM_RATE_MAX) {
        error = "--rate needs a rate from " + std::to_string(XM_RATE_MIN) + " to " + std::to_string(XM_RATE_MAX) +
                " frames per second";
        return false;
      }
      options.rate = static_cast<int32_t>(rate);
      have_rate = true;
      consumed();
    } else if (name == "--stereo") {
      int64_t percent = 0;
      // No lower limit is tested because parse_count yields nothing below 0.
      if (!parse_count(value, percent) || percent > XM_STEREO_SEPARATION_MAX) {
        error = "--stereo needs a stereo separation from 0 to 200 (percent; 100 as the module pans)";
        return false;
      }
      options.stereo = static_cast<int32_t>(percent);
      consumed();
    } else if (name == "--gain") {
      if (!parse_gain(value, options.gain_db)) {
        error = "--gain needs a gain in dB from -40 to +20, such as -6 or 3.5";
        return false;
      }
      consumed();
    } else if (name == "--format") {
      // The null test is needed here, as for --view, because the value goes on to code other than
      // the parsers above, which check for it themselves.
      if (!value || !parse_format_name(value, options.format)) {
        error = "--format needs wav, flac, ogg, opus, aiff or raw";
        return false;
      }
      have_format = true;
      consumed();
    } else if (name == "--jobs") {
      int64_t jobs = 0;
      if (!parse_count(value, jobs) || jobs < 1 || jobs > MAX_JOBS) {
        error = "--jobs needs a number of files to render at once, from 1 to " + std::to_string(MAX_JOBS);
        return false;
      }
      options.jobs = static_cast<int32_t>(jobs);
      have_jobs = true;
      consumed();
    } else if (name == "--loop" || name == "-l") {
      options.loop = true;
    } else if (name == "-q" || name == "--quiet") {
      options.quiet = true;
    } else if (name == "--force") {
      options.force = true;
    } else if (name == "--info") {
      options.info = true;
    } else if (name == "--json") {
      options.json = true;
    } else if (name == "--ft2") {
      options.ft2 = true;
    } else if (name == "--render") {
      options.batch = true;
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
  // Only a finite count contradicts --loop: "--loop --repeat 0" says the same thing twice and
  // passes, "--loop --repeat 3" is an error.
  if (have_repeat && options.loop && options.repeat != 0) {
    error = "--loop and --repeat " + std::to_string(options.repeat) + " disagree: use one";
    return false;
  }
  // Brings both spellings of endless play to one state, loop set and repeat 0, so that the checks
  // further down need to look at loop alone. This must come before them.
  if (have_repeat && options.repeat == 0) options.loop = true;
  if (options.loop) options.repeat = 0;
  // The format, and with it the rate of Opus, before lengths in seconds
  // become frames.
  if (have_jobs && !options.batch) {
    error = "--jobs goes with --render";
    return false;
  }
  if (have_format && !options.batch && options.output.empty()) {
    error = "--format goes with -o or --render";
    return false;
  }
  // With --render, -o names a folder, so its name does not choose the format and WAV is the
  // default. With a single output the name's ending decides.
  if (!have_format) options.format = options.batch ? OutputFormat::wav : format_of_name(options.output);
  if (options.format == OutputFormat::opus) {
    // The rate is replaced only when the user gave none; an explicit 44100 is refused by the next
    // branch instead of being changed unnoticed.
    if (!have_rate) {
      options.rate = OPUS_DEFAULT_RATE;
    } else if (!opus_takes_rate(options.rate)) {
      error = "Opus codes at 8000, 12000, 16000, 24000 or 48000 Hz, not " + std::to_string(options.rate) +
              " (leave out --rate for 48000)";
      return false;
    }
  }
  // The rate is final here, wherever --rate stood: 2 seconds are 88200 frames at 44100 but 96000
  // for Opus at its default 48000.
  if (have_seconds) options.frames = seconds_to_frames(seconds, options.rate);
  if (!options.seek_text.empty()) options.seek = seconds_to_frames(seek, options.rate);
  // Tests that both were given, not where they lead: "--seek 0 --start-order 0" is refused too. A
  // start_order below 0 means none was given.
  if (!options.seek_text.empty() && options.start_order >= 0) {
    error = "--seek and --start-order both give the start: use one";
    return false;
  }
  // Solo assigns and mute adds, so the order matters: the other way round, solo would wipe out the
  // mute list. "--solo 1,2 --mute 2" mutes all but bits 0 and 1, then adds bit 1, leaving channel
  // 1 alone audible. The complement covers all 64 bits, whatever the module's channel count.
  if (have_solo) options.muted = ~solo;
  if (have_mute) options.muted |= mute;
  if (options.json && !options.info) {
    error = "--json goes with --info";
    return false;
  }
  if (options.info && (!options.output.empty() || options.batch)) {
    error = options.batch ? "--info renders nothing: leave out --render" : "--info renders nothing: leave out -o";
    return false;
  }
  if (options.batch) {
    // Each output takes its base name from its input, and standard input has none.
    for (const std::string& input : options.inputs)
      if (input == "-") {
        error = "--render takes files and folders, not standard input";
        return false;
      }
    if (options.output == "-") {
      error = "--render writes a file per module: -o names their folder, not standard output";
      return false;
    }
    // An endless song needs a length from elsewhere. By now --seconds has become frames, so this
    // one test covers both options, and --repeat 0 counts as --loop.
    if (options.loop && options.frames < 0) {
      error = "--loop without end cannot fill a file: give --frames or --seconds";
      return false;
    }
  } else if (!options.output.empty()) {
    if (options.inputs.size() > 1) {
      error = "-o renders one FILE (" + std::to_string(options.inputs.size()) + " given)";
      return false;
    }
    // Standard output is exempt, since whatever reads it can stop when it has enough.
    if (options.loop && options.frames < 0 && options.output != "-") {
      error = "--loop without end cannot fill a file: give --frames or --seconds, or -o -";
      return false;
    }
    if (options.output == "-" && format_is_encoded(options.format)) {
      error = std::string(format_label(options.format)) + " is written to a file, not to standard output";
      return false;
    }
    // Files without a length were refused above, so this catches "-o - --format wav --loop": a
    // stream may run on, but a WAV header has to state its size.
    if (options.loop && options.frames < 0 && options.format == OutputFormat::wav) {
      error = "--loop without end has no length for a WAV header: give --frames or --seconds";
      return false;
    }
  }
  return true;
}

// These words are also the values --interpolation accepts, through the search in parse_options, so
// changing one changes the command line.
const char* interpolation_name(int32_t mode) {
  switch (mode) {
    case XM_INTERPOLATION_NEAREST: return "nearest";
    case XM_INTERPOLATION_LINEAR: return "linear";
    case XM_INTERPOLATION_CUBIC: return "cubic";
    case XM_INTERPOLATION_SINC: return "sinc";
    // Never null, so the result can be compared or printed for any number.
    default: return "?";
  }
}
