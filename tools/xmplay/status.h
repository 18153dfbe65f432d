// status.h — the texts of xmplay's status line, progress bar and --info:
// frame counts as clock times, bars, and fitting a line to the terminal.
#pragma once
#include <cstdint>
#include <string>

// Frames as a clock to the tenth of a second, rounded down: "M:SS.t" below
// an hour, "H:MM:SS.t" from there. "-:--.-" for a negative count (unknown).
std::string format_clock(int64_t frames, int32_t rate);
// Frames as a duration to the millisecond, rounded down, in the same shape:
// "M:SS.mmm" or "H:MM:SS.mmm".
std::string format_duration(int64_t frames, int32_t rate);
// `width` cells: '#' for the share done / total, '-' for the rest.
std::string progress_bar(int64_t done, int64_t total, int width);
// `text` cut to at most `width` bytes, ending in ".." when cut; never in
// the middle of a UTF-8 sequence.
std::string fit_text(const std::string& text, int width);
// Characters `text` shows as (UTF-8 sequences count one each).
int text_cells(const std::string& text);

// The live status line (without the leading carriage return), at most
// `columns` - 1 characters, so that the terminal never wraps it. Fields,
// from the first dropped when the line is too wide to the last kept: the
// progress bar, the module name, the file's number when several play, the
// order and row, the total time, "FT2" (the FT2 reading plays), the file
// name; the elapsed time (and the loop pass, and "paused") always stays. The module name may be cut with ".."; the file
// name shows whole while any less important field is shown, and alone
// beside the time it is cut rather than dropped while 8 characters show.
//
// `total` < 0: not known. With `looping` the song repeats: elapsed and the
// bar show the time within the current pass of `total` frames, and
// "loop N" names the pass (1 for the first).
struct StatusLine {
  std::string file;   // file name to show
  std::string title;  // module name, may be empty
  int index = 0, count = 1;
  int32_t order = 0, row = 0;
  int64_t elapsed = 0, total = -1;  // frames
  int32_t rate = 44100;
  bool looping = false;
  bool paused = false;        // "paused" after the time, kept as long as the time
  bool ft2 = false;           // the FT2 reading plays: "FT2" before the time
  std::string interpolation;  // a mode other than linear ("sinc", ...): shown beside the reading; empty linear
};
std::string format_status(const StatusLine& s, int columns);
