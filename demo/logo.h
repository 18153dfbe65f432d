// logo.h — the block-letter logo the compo filler prints once at start-up.
#pragma once

// GRUNDEL in block capitals: seven lines, each ending in a line feed, of
// 29, 77, 78, 74, 74, 74 and 15 characters (428 bytes in all). Drawn with
// _ | / \ and spaces; the seventh line is four tabs, seven spaces and a
// descender. Printed verbatim, trailing spaces included.
extern const char DEMO_LOGO[];
