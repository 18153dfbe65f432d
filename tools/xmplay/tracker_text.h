// tracker_text.h — the texts of xmplay's tracker view: the rows around the
// one being heard, one column per channel (note, instrument, volume column,
// effect, as a tracker writes them), a line of channel numbers and a line of
// level bars, fitted to the terminal's width.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One pattern cell as the file holds it (see xm_get_cell).
struct TrackerCell {
  uint8_t note = 0, instrument = 0, volume = 0, effect = 0, param = 0;
};

// The ways a cell is written, from the fullest: "C-4 01 40 A0F" (13
// characters), "C-4 01" (6), "C-4" (3).
enum class CellForm { full = 13, note_instrument = 6, note = 3 };

// The cell in `form`: "..." for an empty note, "===" for a key off, ".." for
// no instrument or volume, "..." for no effect (effect 0, parameter 0).
std::string cell_text(const TrackerCell& cell, CellForm form);

// The form and the channels shown at `columns` columns (one spare, so that
// the terminal never wraps): the fullest form in which every channel fits;
// when not even notes alone fit, notes alone for as many channels as fit.
struct TrackerLayout {
  CellForm form = CellForm::full;
  int channels = 0;  // columns of channels shown, from the first shown
};
TrackerLayout tracker_layout(int channels, int columns);

// What one redraw shows. `cells` holds the visible rows, `visible` of them
// from row `row - visible / 2` on, `channels` cells each (rows outside the
// pattern are ignored, and drawn blank).
struct TrackerFrame {
  int channels = 1;       // of the module
  int first_channel = 0;  // the first channel shown (0-based)
  int pattern_rows = 64;  // rows of the pattern being heard
  int row = 0;            // the row being heard
  int visible = 9;        // rows drawn, odd: the heard row in the middle
  std::vector<TrackerCell> cells;
  std::vector<uint8_t> levels;  // per channel 0..255 (may be empty: no bars)
  uint64_t muted = 0;           // bit c: channel c muted
};
// The lines: the channel numbers, the level bars, then `visible` rows; the
// heard row starts with '>'. Each line at most `columns` - 1 characters.
std::vector<std::string> tracker_lines(const TrackerFrame& frame, int columns);

// The row number the heard line of `lines` (from tracker_lines) shows, or
// -1 when there is none (for tests and the closing capture).
int tracker_heard_row(const std::vector<std::string>& lines);
