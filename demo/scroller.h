// scroller.h — the one-line text scroller: its text and the window of it
// shown at a given step. Pure functions; the timing lives in main.cpp.
#pragma once
#include <stdint.h>

// 261 characters, two leading and two trailing spaces; wraps seamlessly.
extern const char SCROLLER_TEXT[];

constexpr int SCROLLER_WIDTH = 79;  // characters visible at once

// The character at window column `column` (0..78) after `offset` steps:
// text[(offset + column) mod length], unsigned arithmetic, with the length
// of `text` computed anew on every call. `text` must not be empty.
char scroller_char(const char* text, uint32_t offset, uint32_t column);

// The whole window after `offset` steps, SCROLLER_WIDTH characters (no NUL).
void scroller_window(const char* text, uint32_t offset, char window[SCROLLER_WIDTH]);
