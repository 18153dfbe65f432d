// options.h — xmplay's command line: what to play, inspect or render, and
// where the sound goes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "output_format.h"

struct Options {
  std::vector<std::string> inputs;  // the XM files, in order
  std::string output;               // -o: "-" standard output, else a file in `format` (with `batch`: the
                                    // folder for the files, empty beside each module); empty: play live
  int64_t frames = -1;              // --frames or --seconds at `rate`: the most to play or render (the
                                    // song's end comes first unless `loop`); -1 the song's length
  int32_t rate = 44100;             // --rate: output frames per second (Opus without --rate: 48000)
  bool loop = false;                // --loop, -l, --repeat 0: repeat the song without end
  int32_t repeat = 1;               // --repeat N: passes of the song (0: without end, as `loop`)
  std::string seek_text;            // --seek TIME as given (converted at `rate`: `seek`)
  int64_t seek = -1;                // --seek: the song frame to start at; -1 from the start
  int32_t start_order = -1;         // --start-order N: the order to start at (0-based); -1 none
  uint64_t muted = 0;               // --mute / --solo: bit c mutes channel c (0-based)
  bool ft2 = false;                 // --ft2: the FastTracker 2 reading (xm_set_reading)
  int32_t interpolation = 1;        // --interpolation: an XM_INTERPOLATION_* mode (1: linear)
  int32_t stereo = 100;             // --stereo: stereo separation in percent, 0..200 (xm_set_stereo_separation)
  float gain_db = 0.0f;             // --gain: output gain in dB, -40..+20 (xm_set_gain_db)
  bool view_pattern = false;        // --view pattern: start with the tracker view
  bool json = false;                // --json (with --info): one JSON document
  bool version = false;             // --version
  bool quiet = false;               // -q: no status line, no progress bar
  bool info = false;                // --info: describe the files, play nothing
  bool force = false;               // --force: -o, --render may replace a file; -o may write PCM to a terminal
  bool help = false;

  // Rendering to files.
  OutputFormat format = OutputFormat::raw;  // --format, else -o's extension; with `batch` WAV by default
  bool batch = false;                       // --render: each input (files, folders' *.xm) to its own file
  int32_t jobs = 0;                         // --jobs: files rendered at once; 0 one per core available
};

// Parses argv into `options`. Returns true, or false with `error` holding a
// one-line message (without the program name).
bool parse_options(int argc, char** argv, Options& options, std::string& error);

// The name of an XM_INTERPOLATION_* mode as --interpolation takes it
// ("nearest", "linear", "cubic", "sinc"); "?" for another value.
const char* interpolation_name(int32_t mode);

// The --help text.
const char* usage_text(void);
// The --version text.
const char* version_text(void);
// The program as the files it renders name it: "xmplay 1.2.3".
const char* software_text(void);
