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

enum TerminalKey {
  KEY_NONE = 0,
  KEY_NEXT,  // Enter or n: the next file
  KEY_QUIT,  // q or Esc (alone, not the start of an arrow key's sequence)
};
// Reads the keys pressed since the last call without waiting; the strongest
// one counts (quit over next). Other keys are ignored. In the background:
// none.
TerminalKey terminal_key(void);

// 1 when standard output / standard error is a terminal.
int terminal_stdout_is_tty(void);
// 1 when standard output is a terminal and this program is in its
// foreground (on Windows: whenever it is a console).
int terminal_stdout_in_foreground(void);
int terminal_stderr_is_tty(void);
// Columns of the terminal on standard output (80 when unknown).
int terminal_columns(void);

// Sleeps about `ms` milliseconds.
void terminal_sleep_ms(int ms);
