// console.h — the compo filler's console primitives, one implementation per
// platform (console_posix.cpp; a Windows one beside it). Output reaches the
// screen character by character, never waiting for a line feed; input is
// polled for the two keys that end the program.
#pragma once

// Prepares the console: unbuffered output; on a terminal, raw input without
// echo, restored on every way out (normal exit, SIGINT, SIGTERM, SIGHUP,
// SIGQUIT; suspended and resumed around Ctrl-Z). Call once, first.
void console_begin(void);

// Writes one character straight to the console.
void console_put_char(char c);
// Formatted output of a text ("%s") and of one character ("%c").
void console_print_text(const char* text);
void console_print_char(char c);

// Non-zero when Esc or Enter was pressed since the previous call (or is
// held now). Keys pressed while the program slept count at the next call.
// Esc is a lone ESC byte: the start of an escape sequence (an arrow key,
// ESC [ A) is not Esc. Enter is CR or LF. When standard input is not a
// terminal, the bytes read from it count the same way.
int console_end_key_pressed(void);

// Sleeps the calling thread for `ms` milliseconds.
void console_sleep_ms(int ms);
