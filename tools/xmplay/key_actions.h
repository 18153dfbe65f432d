// key_actions.h — what each of xmplay's keys (terminal.h) does while a song
// plays: the key table (a key's meaning, without any state) and the one
// step that carries a key out on the song (song_control.h) and on the
// player's own state, the mutes, the digit keys' bank, the view and the
// reading. The
// screen is the play loop's: a key that concerns it (view, help) is handed
// back as a result for the loop to draw.
#pragma once
#include <cstdint>

#include "song_control.h"
#include "terminal.h"

constexpr int32_t SEEK_SECONDS = 5;        // Left, Right
constexpr int32_t SEEK_LONG_SECONDS = 30;  // Shift or Ctrl with Left, Right

enum class KeyAction {
  none,           // a key without a meaning here
  quit,           // the end of xmplay
  next_file,      // the file after this one
  previous_file,  // the file before this one
  pause,          // pause, or resume where the pause stopped
  seek,           // `amount` seconds from the frame being played (negative: back)
  order,          // `amount` orders from the one being heard (+1, -1), at its first row
  bank,           // the next ten channels for the digit keys
  unmute_all,     // every channel heard
  mute,           // channel `amount` (0..KEY_CHANNELS-1) of the bank muted or heard again
  view,           // the tracker view on or off
  reading,        // the FT2 reading on or off (song_set_reading)
  interpolation,  // the next interpolation (song_set_interpolation)
  help,           // the keys' text
};

struct KeyBinding {
  KeyAction action = KeyAction::none;
  int32_t amount = 0;  // see KeyAction; 0 for the actions without one
};

// The key table: what `key` stands for.
KeyBinding key_binding(TerminalKey key);

// What the keys change besides the song; kept from file to file.
struct KeyState {
  int32_t bank = 0;                                 // the digit keys' channels: KEY_CHANNELS * bank + 0 .. 9
  uint64_t muted = 0;                               // channels muted (bit c: channel c, 0-based)
  bool view = false;                                // the tracker view is on
  bool ft2 = false;                                 // the songs play in the FT2 reading (--ft2, the reading key)
  int32_t interpolation = XM_INTERPOLATION_LINEAR;  // --interpolation, the interpolation key
};

// What the play loop does after a key.
enum class KeyResult {
  go_on,                   // nothing (or nothing more than the key did)
  quit,                    // stop playing and end xmplay
  next_file,               // stop this file, play the next
  previous_file,           // stop this file, play the one before
  song_over,               // a seek or order step went to or past the end
  failed,                  // the song cannot go on (the library refused: out of memory)
  view_switched,           // KeyState::view changed: the screen is to be drawn anew
  reading_switched,        // KeyState::ft2 changed: the song plays in the other reading, measured again
  reading_refused,         // the library has no FT2 reading (a build without it): nothing changed
  interpolation_switched,  // KeyState::interpolation changed: the song plays on in it
  interpolation_refused,   // the library has only the linear one: nothing changed
  help,                    // the keys' text is to be shown
};

// Carries `key` out on the song `s` playing (or paused) at `rate` frames a
// second and on `state`. Mutes reach the library at once; the library
// renders the ring again from the block after the one being played, so a
// change is heard within about a block.
KeyResult apply_key(TerminalKey key, Song& s, KeyState& state, int32_t rate);
