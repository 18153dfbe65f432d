// terminal_posix.cpp — raw keyboard input on POSIX terminals: ICANON and
// ECHO off (signals still on, so Ctrl-C works), restored at exit and from
// the handlers of SIGINT, SIGTERM, SIGHUP and SIGQUIT, which then re-raise,
// and for the time of a Ctrl-Z stop; and the size of the terminal for the
// status line. Only a program in the terminal's foreground process group
// touches its modes or reads it: from the background, tcsetattr and read
// would stop the program (SIGTTOU, SIGTTIN).
#include "terminal.h"

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

termios saved_settings;
termios raw_settings;
volatile sig_atomic_t settings_saved = 0;  // 1 while the terminal is ours to restore
volatile sig_atomic_t want_raw = 0;        // 1 when standard input is a terminal to take raw in the foreground
bool hooks_installed = false;
constexpr int ESCAPE_WAIT_MS = 40;  // a sequence's next byte comes sooner than a second key

// tcgetpgrp and getpgrp are async-signal-safe.
bool foreground(int fd) {
  const pid_t group = tcgetpgrp(fd);
  return group != -1 && group == getpgrp();
}

// Raw keys, from the foreground only (async-signal-safe).
void take_raw(void) {
  if (!want_raw || settings_saved || !foreground(STDIN_FILENO)) return;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw_settings) == 0) settings_saved = 1;
}

void restore(void) {
  if (settings_saved) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
    settings_saved = 0;
  }
}

void on_signal(int sig) {
  restore();  // tcsetattr is async-signal-safe
  signal(sig, SIG_DFL);
  raise(sig);
}

// Ctrl-Z: the shell gets its terminal back as it was while xmplay is
// stopped; on `fg` the keys are raw again. (The sound plays on meanwhile,
// from the ring.)
void on_stop(int) {
  restore();
  signal(SIGTSTP, SIG_DFL);
  // The handler runs with SIGTSTP blocked: unblocked, the raise stops the
  // process here until SIGCONT (or is dropped where no shell could resume
  // it, in an orphaned process group). Blocked, it would come back to this
  // handler once it returned, over and over.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  signal(SIGTSTP, on_stop);
  take_raw();  // after `fg`; after `bg` the keys wait for the foreground
}

// One byte if one arrives within `ms` milliseconds; -1 otherwise.
int next_byte(int ms) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN)) return -1;
  unsigned char c;
  if (read(STDIN_FILENO, &c, 1) != 1) return -1;
  return c;
}

}  // namespace

void terminal_begin(void) {
  if (!hooks_installed) {
    hooks_installed = true;
    std::atexit(restore);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, on_signal);
    signal(SIGTSTP, on_stop);
  }
  // tcgetattr is allowed from the background; it only reads.
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_settings) != 0) return;
  raw_settings = saved_settings;
  raw_settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw_settings.c_cc[VMIN] = 0;
  raw_settings.c_cc[VTIME] = 0;
  want_raw = 1;
  take_raw();
}

void terminal_end(void) { restore(); }

namespace {

// The key of an escape sequence: ESC [ or ESC O, parameters, final byte.
// A modifier parameter of 2 (Shift), 5 (Ctrl) or more makes the arrows'
// long steps.
TerminalKey sequence_key(const char* params, int final) {
  const char* semicolon = std::strchr(params, ';');
  const int modifier = semicolon ? std::atoi(semicolon + 1) : 1;
  const bool longer = modifier >= 2;
  switch (final) {
    case 'A': return KEY_ORDER_BACK;
    case 'B': return KEY_ORDER_NEXT;
    case 'C': return longer ? KEY_FORWARD_LONG : KEY_FORWARD;
    case 'D': return longer ? KEY_BACK_LONG : KEY_BACK;
    case '~': {
      const int code = std::atoi(params);
      if (code == 5) return KEY_ORDER_BACK;
      if (code == 6) return KEY_ORDER_NEXT;
      return KEY_NONE;
    }
    default: return KEY_NONE;
  }
}

}  // namespace

int terminal_keys(TerminalKey* keys, int max) {
  int count = 0;
  if (want_raw) {
    // A terminal: keys only in the foreground, and raw there (again after
    // a stop and `fg`, or from the start after `bg` then `fg`).
    if (!foreground(STDIN_FILENO)) return 0;
    take_raw();
  }
  const auto add = [&](TerminalKey k) {
    if (k != KEY_NONE && count < max) keys[count++] = k;
  };
  for (int c = next_byte(0); c >= 0; c = next_byte(0)) {
    if (c != 27) {
      add(terminal_byte_key(c));
      continue;
    }
    const int after = next_byte(ESCAPE_WAIT_MS);
    if (after < 0) {
      add(KEY_QUIT);  // a lone Esc
    } else if (after == '[' || after == 'O') {
      // An escape sequence (arrow keys, function keys): parameters up to
      // its final byte, 0x40..0x7E.
      char params[16] = {};
      size_t used = 0;
      int s = next_byte(ESCAPE_WAIT_MS);
      for (; s >= 0 && !(s >= 0x40 && s <= 0x7E && s != '['); s = next_byte(ESCAPE_WAIT_MS))
        if (used + 1 < sizeof(params)) params[used++] = static_cast<char>(s);
      if (s >= 0) add(sequence_key(params, s));
    }
    // Esc followed by another key (Alt+key) does nothing.
  }
  return count;
}

int terminal_stdout_is_tty(void) { return isatty(STDOUT_FILENO); }
int terminal_stderr_is_tty(void) { return isatty(STDERR_FILENO); }
int terminal_stdout_in_foreground(void) { return isatty(STDOUT_FILENO) && foreground(STDOUT_FILENO); }

int terminal_columns(void) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

int terminal_rows(void) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  return 24;
}

int terminal_enable_sequences(void) { return 1; }

void terminal_sleep_ms(int ms) {
  timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}
