// options.h — xmplay's command line: what to play, inspect or render, and
// where the sound goes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Options {
  std::vector<std::string> inputs;  // the XM files, in order
  std::string output;               // -o: "-" standard output, *.wav a WAV file, else raw PCM; empty: play live
  int64_t frames = -1;              // --frames or --seconds at `rate`: the most to play or render (the
                                    // song's end comes first unless `loop`); -1 the song's length
  int32_t rate = 44100;             // --rate: output frames per second
  bool loop = false;                // --loop: repeat the song without end
  bool quiet = false;               // -q: no status line, no progress bar
  bool info = false;                // --info: describe the files, play nothing
  bool force = false;               // --force: -o may replace an existing file or write PCM to a terminal
  bool help = false;
  bool version = false;  // --version: print the versions, play nothing
};

// Parses argv into `options`. Returns true, or false with `error` holding a
// one-line message (without the program name).
bool parse_options(int argc, char** argv, Options& options, std::string& error);

// The --help text.
const char* usage_text(void);
// The --version text: xmplay's and the linked library's version.
std::string version_text(void);
