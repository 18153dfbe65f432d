// scroller.cpp — the scroller's text and its window arithmetic.
#include <cstring>
#include "scroller.h"

const char SCROLLER_TEXT[] =
    "  GRUNDEL presents you a new fancy compo filler for all your competition cruft addition "
    "needs! Greetings to Thornweaver, no-one ever greets those guys, right? Time for credits!  "
    "music: tarvelino   code&ascii: ruvik   Released at COPPER VALE    SKROLLER LOOPS!  ";

char scroller_char(const char* text, uint32_t offset, uint32_t column) {
  // Unsigned: the offset wraps modulo 2^32 after about 27 years of
  // scrolling, and the index with it.
  uint32_t length = static_cast<uint32_t>(std::strlen(text));
  return text[(offset + column) % length];
}

void scroller_window(const char* text, uint32_t offset, char window[SCROLLER_WIDTH]) {
  for (int i = 0; i < SCROLLER_WIDTH; ++i) window[i] = scroller_char(text, offset, static_cast<uint32_t>(i));
}
