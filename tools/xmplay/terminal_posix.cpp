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

TerminalKey terminal_key(void) {
  TerminalKey key = KEY_NONE;
  if (want_raw) {
    // A terminal: keys only in the foreground, and raw there (again after
    // a stop and `fg`, or from the start after `bg` then `fg`).
    if (!foreground(STDIN_FILENO)) return key;
    take_raw();
  }
  for (int c = next_byte(0); c >= 0; c = next_byte(0)) {
    if (c == 'q' || c == 'Q') {
      key = KEY_QUIT;
    } else if (c == '\r' || c == '\n' || c == 'n' || c == 'N') {
      if (key == KEY_NONE) key = KEY_NEXT;
    } else if (c == 27) {
      const int after = next_byte(ESCAPE_WAIT_MS);
      if (after < 0) {
        key = KEY_QUIT;  // a lone Esc
      } else if (after == '[' || after == 'O') {
        // An escape sequence (arrow keys, function keys): skip to its final
        // byte, 0x40..0x7E.
        for (int s = next_byte(ESCAPE_WAIT_MS); s >= 0 && !(s >= 0x40 && s <= 0x7E && s != '[');
             s = next_byte(ESCAPE_WAIT_MS)) {
        }
      }
      // Esc followed by another key (Alt+key) ends nothing.
    }
  }
  return key;
}

int terminal_stdout_is_tty(void) { return isatty(STDOUT_FILENO); }
int terminal_stderr_is_tty(void) { return isatty(STDERR_FILENO); }
int terminal_stdout_in_foreground(void) { return isatty(STDOUT_FILENO) && foreground(STDOUT_FILENO); }

int terminal_columns(void) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void terminal_sleep_ms(int ms) {
  timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}
