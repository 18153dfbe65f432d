// terminal.h — the keyboard while xmplay plays: keys arrive at once and are
// not echoed, and the terminal is put back as it was on every way out
// (normal exit, Ctrl-C and other signals). Platform files: terminal_posix.cpp
// (and a Windows one).
#pragma once

// Raw keys without echo when standard input is a terminal; a no-op
// otherwise (bytes from a pipe still count as keys).
void terminal_begin(void);
// Restores the terminal's settings (safe to call twice).
void terminal_end(void);
// Reads the keys pressed since the last call without waiting; true when one
// of them ends playback: Esc (alone, not the start of an arrow key's
// sequence), q or Q, Enter.
bool terminal_quit_key(void);
// Sleeps about `ms` milliseconds.
void terminal_sleep_ms(int ms);
