// options.h — xmplay's command line: what to play and where the sound goes.
#pragma once
#include <cstdint>
#include <string>

struct Options {
  std::string input;           // the XM file
  std::string output;          // -o: "-" standard output, *.wav a WAV file, else raw PCM; empty: play live
  int64_t frames = -1;         // --frames: frames to render offline; -1 not given
  int32_t rate = 44100;        // output frames per second
  bool help = false;
};

// Parses argv into `options`. Returns true, or false with `error` holding a
// one-line message (without the program name).
bool parse_options(int argc, char** argv, Options& options, std::string& error);

// The --help text.
const char* usage_text(void);
