// stderr_filter.h — keeps the diagnostics of PortAudio's ALSA host layer off
// the program's stderr while PortAudio works for the device. That layer
// prints one line per failed check (three of them from the stream's thread
// when the sound server goes away),
//   Expression '<call>' failed in '<source file>', line: <number>
// with one formatted write each to stderr, and Debian's PortAudio exports
// no function that would take the lines instead. So meanwhile fd 2 is a
// pipe, and a forwarding thread of the device writes everything that comes
// through on to the original stderr at once except whole lines of that
// form. Used by device_portaudio.cpp only, which says when.
#pragma once
#include <stddef.h>

namespace xmplayer {

// Passes the bytes written to stderr on, in their order, less every whole
// line of the host layer's diagnostic form. Bytes that could begin such a
// line ("Expression '" and up to its newline) are held back, at most
// HOLD_BYTES of them; everything else passes at once, partial lines too (a
// status line redrawn after "\r" shows as soon as it is written). The
// diagnostic may start anywhere in a line: it follows whatever another
// thread left unterminated.
class HostDiagnosticFilter {
 public:
  // Longer than any of the host layer's lines (the longest is under 200
  // bytes); a longer candidate is passed on as it is.
  static constexpr size_t HOLD_BYTES = 1024;

  // Filters `n` bytes of `in` into `out` (room for n + HOLD_BYTES) and
  // returns the bytes stored there. `complete`: every write these bytes
  // come from is whole in them (the pipe had no more when they were read).
  // Each diagnostic is one write of fewer than PIPE_BUF bytes, which a pipe
  // keeps in one piece, so a candidate still unfinished then is no
  // diagnostic and is passed on rather than held for the next read.
  size_t pass(const char* in, size_t n, bool complete, char* out);

  // Moves whatever is held back into `out` (room for HOLD_BYTES) and
  // returns its length.
  size_t flush(char* out);

 private:
  char held_[HOLD_BYTES];
  size_t held_bytes_ = 0;
};

// fd 2 through the filter from here on (idempotent). The first call makes
// the pipe and starts the forwarding thread; if either cannot be made, or
// fd 2 is not open, nothing changes and the diagnostics stay visible. Only
// where PortAudio can have its ALSA host layer (Linux); elsewhere a no-op.
// Application thread.
void stderr_filter_begin(void);

// The original fd 2 back (unless the program put something else there
// meanwhile), and everything written through the pipe before is forwarded
// before this returns, so that what the program prints next comes after
// it. Idempotent. Application thread.
void stderr_filter_end(void);

}  // namespace xmplayer
