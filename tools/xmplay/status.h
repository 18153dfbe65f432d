// status.h — the texts of xmplay's status line, progress bar and --info:
// frame counts as clock times, bars, and fitting a line to the terminal.
#pragma once
#include <cstdint>
#include <string>

// Frames as a clock: "MM:SS" below an hour, "H:MM:SS" from there (whole
// seconds, rounded down). "--:--" for a negative count (unknown).
std::string format_clock(int64_t frames, int32_t rate);
// Frames as a duration to the millisecond: "M:SS.mmm" or "H:MM:SS.mmm".
std::string format_duration(int64_t frames, int32_t rate);
// `width` cells: '#' for the share done / total, '-' for the rest.
std::string progress_bar(int64_t done, int64_t total, int width);
// `text` cut to at most `width` characters, ending in ".." when cut.
std::string fit_text(const std::string& text, int width);

// The live status line (without the leading carriage return), at most
// `columns` - 1 characters: the file (and its number when several play),
// the module name, the audible order and row, elapsed and total time, and a
// progress bar when there is room. `total` < 0: not known. With `looping`,
// "loop" follows the times.
struct StatusLine {
  std::string file;     // file name to show
  std::string title;    // module name, may be empty
  int index = 0, count = 1;
  int32_t order = 0, row = 0;
  int64_t elapsed = 0, total = -1;  // frames
  int32_t rate = 44100;
  bool looping = false;  // --loop: the bar shows the place within the current pass
};
std::string format_status(const StatusLine& s, int columns);
