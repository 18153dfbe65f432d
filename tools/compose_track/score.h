// Score notation for the demo tune: small helpers that write musical lines
// into xmw::Pattern cells, so song.cpp reads as music rather than as cells.
// Rows are sixteenth notes; a bar is 16 rows, a pattern 4 bars.
//
// Line notation (put_line), tokens separated by spaces:
//   token := head { mod }                       modifiers in any order
//   head  := NOTE  e.g. "C-5", "G#4"          a note with the line's instrument
//          | '.'                              nothing new: the previous note sounds on
//          | '^'                              key off
//   mod   := '/' E PP                         effect E (0-9, A-Z) with hex parameter PP on the token's first row
//          | '~' E PP                         the same effect on the token's other rows (on every row for '.')
//          | '@' VV                           volume-column byte VV (hex) on the first row
//          | '%' VV                           volume-column byte VV on the other rows (every row for '.')
//          | '*' N                            the token lasts N rows (default 1)
// A note whose first-row effect is a tone portamento (3xx) is written without
// its instrument number, so the glide keeps the running envelopes.
#pragma once

#include <cstdint>
#include <string>

#include "xm_writer.h"

namespace compose {

inline constexpr int ROWS_PER_BAR = 16;
inline constexpr uint8_t NOTE_KEY_OFF = 97;  // the XM file's key-off note

// Effect letter '0'..'9', 'A'..'Z' -> effect number 0..35.
uint8_t effect_number(char letter);

// Writes a line (notation above) from `first_row` of channel `channel`.
// `volume` (0 = none) goes into the volume column of every note that has no '@'.
// Returns the row after the line. Rows past the pattern's end are dropped.
int put_line(xmw::Pattern& p, int channel, int first_row, uint8_t instrument, const std::string& line,
             uint8_t volume = 0);

// One drum or hat hit for a step character.
struct Hit {
    char step;           // the character in the step string
    const char* note;    // note name
    uint8_t instrument;  // 1-based
    uint8_t volume;      // volume-column byte, 0 = sample volume
    char effect;         // effect letter or 0
    uint8_t param;
};

// Step sequencer: one character per row from `first_row`; '.' is an empty
// row, any other character is looked up in `kit` (unknown characters throw).
void put_steps(xmw::Pattern& p, int channel, int first_row, const std::string& steps, const Hit* kit, int kit_size);

// Puts an effect into a cell whose effect column must be free (throws otherwise).
void put_effect(xmw::Pattern& p, int channel, int row, char effect, uint8_t param);

// Copies channel `from` into channel `to`, `delay` rows later, with the
// instrument of every note replaced by `instrument` and set-volume bytes of
// the volume column scaled by `volume_percent`. A key-off that would land
// past the pattern's end goes to its last row (if free); notes and effects
// past the end are dropped.
void put_echo(xmw::Pattern& p, int from, int to, int delay, uint8_t instrument, int volume_percent);

}  // namespace compose
