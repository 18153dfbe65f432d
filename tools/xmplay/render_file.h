// render_file.h — the offline render of one module to one output, shared
// by -o and --render: the length, start, mutes, reading and rate of the
// options, the output's format and tags. Safe to run on several threads at
// once, each with a module and an output of its own.
#pragma once
#include <cstdint>
#include <string>

#include "options.h"

// What a render reports while it runs, on the thread that renders.
class RenderWatch {
 public:
  virtual ~RenderWatch() = default;
  // The frames the render will hand out (-1: without end, to standard
  // output), once it knows them, before the first.
  virtual void begin(int64_t frames) { (void)frames; }
  // `done` frames rendered so far (every chunk).
  virtual void advance(int64_t done) { (void)done; }
};

// Renders `input` to `output` ("-": standard output) in options.format.
// True when the output is complete and in place; false with `error` set
// ("NAME: reason", as shown after "xmplay: "), and nothing left under the
// output's name that was not there before. `watch` may be null.
bool render_file(const Options& options, const std::string& input, const std::string& output, RenderWatch* watch,
                 std::string& error);
