// terminal_keys.cpp — the keys typed as one plain byte, the same on every
// platform's terminal layer (escape sequences and console key events are
// each layer's own).
#include "terminal.h"

TerminalKey terminal_byte_key(int c) {
  switch (c) {
    case 'q':
    case 'Q': return KEY_QUIT;
    case '\r':
    case '\n':
    case 'n':
    case 'N': return KEY_NEXT;
    case 'p':
    case 'P': return KEY_PREVIOUS;
    case ' ': return KEY_PAUSE;
    case '\t': return KEY_BANK;
    case '!': return KEY_UNMUTE_ALL;
    case 'v':
    case 'V': return KEY_VIEW;
    case 'f':
    case 'F': return KEY_READING;
    case 'i':
    case 'I': return KEY_INTERPOLATION;
    case 'h':
    case 'H':
    case '?': return KEY_HELP;
    default: break;
  }
  if (c >= '1' && c <= '9') return static_cast<TerminalKey>(KEY_CHANNEL_1 + (c - '1'));
  if (c == '0') return static_cast<TerminalKey>(KEY_CHANNEL_1 + 9);
  return KEY_NONE;
}
