// terminal.h — the keyboard and the screen while xmplay plays: keys arrive
// at once and are not echoed, and the terminal is put back as it was on
// every way out (normal exit, Ctrl-C and other signals). Platform files:
// terminal_posix.cpp and terminal_win32.cpp.
#pragma once

// Raw keys without echo when standard input is a terminal; a no-op
// otherwise (bytes from a pipe still count as keys). A program in a
// background process group (`xmplay song.xm &`) leaves the terminal's
// modes alone (touching them would stop it) and reads no keys until it is
// in the foreground; terminal_key then takes the keys raw.
void terminal_begin(void);
// Restores the terminal's settings (safe to call twice).
void terminal_end(void);

enum TerminalKey : int {  // a fixed type: the digit keys are KEY_CHANNEL_1 + 0..9, past the last name
  KEY_NONE = 0,
  KEY_NEXT,           // Enter or n: the next file
  KEY_QUIT,           // q or Esc (alone, not the start of an arrow key's sequence)
  KEY_PREVIOUS,       // p: the previous file
  KEY_PAUSE,          // Space
  KEY_BACK,           // Left: 5 s back
  KEY_FORWARD,        // Right: 5 s forward
  KEY_BACK_LONG,      // Shift or Ctrl with Left: 30 s back
  KEY_FORWARD_LONG,   // Shift or Ctrl with Right: 30 s forward
  KEY_ORDER_BACK,     // Up or PgUp: the previous order
  KEY_ORDER_NEXT,     // Down or PgDn: the next order
  KEY_BANK,           // Tab: the next bank of ten channels for the digit keys
  KEY_UNMUTE_ALL,     // !
  KEY_VIEW,           // v: the tracker view on or off
  KEY_READING,        // f: the FT2 reading on or off
  KEY_INTERPOLATION,  // i: the next interpolation
  KEY_HELP,           // h or ?
  KEY_CHANNEL_1,      // 1..9, 0: KEY_CHANNEL_1 + 0..9, channel 1..10 of the bank
};
constexpr int KEY_CHANNELS = 10;

// Reads the keys pressed since the last call, without waiting, in the
// order typed: at most `max` into `keys`; returns how many. Other keys are
// ignored. In the background: none.
int terminal_keys(TerminalKey* keys, int max);
// The key a byte typed alone stands for (q, n, p, Space, digits, ...);
// KEY_NONE for any other byte. Shared by the platform layers.
TerminalKey terminal_byte_key(int c);

// 1 when standard output / standard error is a terminal.
int terminal_stdout_is_tty(void);
// 1 when standard output is a terminal and this program is in its
// foreground (on Windows: whenever it is a console).
int terminal_stdout_in_foreground(void);
int terminal_stderr_is_tty(void);
// Columns and rows of the terminal on standard output (80 and 24 when
// unknown).
int terminal_columns(void);
int terminal_rows(void);
// Lets standard output take the cursor movements of the tracker view
// (VT sequences: cursor up, erase to the end of the line); on POSIX
// terminals they always work. 1 when they do.
int terminal_enable_sequences(void);

// Sleeps about `ms` milliseconds.
void terminal_sleep_ms(int ms);
