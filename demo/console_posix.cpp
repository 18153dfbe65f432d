// console_posix.cpp — the console on Linux and other POSIX systems: the
// terminal in non-canonical mode without echo (output processing left on, so
// a line feed still starts a new line), the keys read as bytes from standard
// input and decoded just enough to tell a lone Esc from an escape sequence.
// Owns the saved terminal settings; touches nothing of the player.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include "console.h"

namespace {

constexpr unsigned char KEY_ESC = 0x1b;
// How long an ESC waits for the '[' or 'O' of an escape sequence. Terminals
// send a sequence in one write, so its bytes arrive together; a person
// cannot type ESC and then '[' within this time.
constexpr int ESC_SEQUENCE_WAIT_MS = 40;

struct termios saved_termios;
struct termios raw_termios;
volatile sig_atomic_t terminal_is_raw = 0;  // 1 while raw_termios is in force
bool input_open = true;                     // false after end of input

// Input decoder state, kept between calls: a sequence may be split across
// reads (and across sleeps).
enum class Decode { NORMAL, AFTER_ESC, IN_CSI, IN_SS3 };
Decode decode_state = Decode::NORMAL;

void restore_terminal(void) {
  // Async-signal-safe: called from the signal handlers too.
  if (terminal_is_raw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
    terminal_is_raw = 0;
  }
}

void enter_raw(void) {
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw_termios) == 0) terminal_is_raw = 1;
}

void on_fatal_signal(int sig) {
  restore_terminal();
  signal(sig, SIG_DFL);
  raise(sig);  // delivered on return: the default action ends the process
}

void on_continue(int);

void on_suspend(int) {
  // Ctrl-Z: give the shell its terminal back, stop, and come back raw.
  restore_terminal();
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
}

void on_continue(int) {
  struct sigaction action = {};
  action.sa_handler = on_suspend;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
  enter_raw();
}

void install_handlers(void) {
  struct sigaction action = {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &action, nullptr);
  action.sa_handler = on_suspend;
  sigaction(SIGTSTP, &action, nullptr);
  action.sa_handler = on_continue;
  sigaction(SIGCONT, &action, nullptr);
}

// Feeds one input byte through the decoder; 1 when it completes Enter or a
// lone Esc (the byte after an ESC that does not start a sequence).
int decode_byte(unsigned char byte) {
  switch (decode_state) {
    case Decode::AFTER_ESC:
      if (byte == '[') {
        decode_state = Decode::IN_CSI;
        return 0;
      }
      if (byte == 'O') {
        decode_state = Decode::IN_SS3;
        return 0;
      }
      // The ESC stood alone; whatever follows is a key of its own.
      decode_state = Decode::NORMAL;
      return 1;
    case Decode::IN_CSI:
      // Parameters and intermediates 0x20..0x3f, then one final byte.
      if (byte < 0x20 || byte > 0x3f) decode_state = Decode::NORMAL;
      return 0;
    case Decode::IN_SS3:
      decode_state = Decode::NORMAL;  // one byte: the key
      return 0;
    case Decode::NORMAL: break;
  }
  if (byte == KEY_ESC) {
    decode_state = Decode::AFTER_ESC;
    return 0;
  }
  return byte == '\r' || byte == '\n';
}

// Reads and decodes what is waiting on standard input, up to `wait_ms` for
// the first byte. 1 when an end key was completed.
int read_keys(int wait_ms) {
  if (!input_open) return 0;
  struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
  int ready = poll(&fd, 1, wait_ms);
  if (ready <= 0) return 0;
  if (!(fd.revents & (POLLIN | POLLHUP))) {
    if (fd.revents & (POLLERR | POLLNVAL)) input_open = false;
    return 0;
  }
  unsigned char bytes[256];
  ssize_t got = read(STDIN_FILENO, bytes, sizeof(bytes));
  if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
    input_open = false;  // end of input: nothing more can end the program
    return 0;
  }
  for (ssize_t i = 0; i < got; ++i)
    if (decode_byte(bytes[i])) {
      // Keep decoding state sane for the rest: a pressed key ends the
      // program anyway.
      return 1;
    }
  return 0;
}

}  // namespace

void console_begin(void) {
  // Every character reaches the screen at once: the scroller line never
  // ends in a line feed.
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_termios) == 0) {
    raw_termios = saved_termios;
    // Keys arrive one by one, unechoed, CR not turned into LF, no flow
    // control; Ctrl-C still raises SIGINT (restored by its handler).
    raw_termios.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
    raw_termios.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
    raw_termios.c_cc[VMIN] = 0;
    raw_termios.c_cc[VTIME] = 0;
    install_handlers();
    std::atexit(restore_terminal);
    enter_raw();
  }
}

void console_put_char(char c) { std::putchar(static_cast<unsigned char>(c)); }
void console_print_text(const char* text) { std::printf("%s", text); }
void console_print_char(char c) { std::printf("%c", c); }

int console_end_key_pressed(void) {
  // Drain everything already waiting; a lone ESC at the end of it waits
  // briefly for the rest of a sequence.
  for (;;) {
    if (read_keys(0)) return 1;
    if (decode_state == Decode::AFTER_ESC) {
      if (read_keys(ESC_SEQUENCE_WAIT_MS)) return 1;
      if (decode_state == Decode::AFTER_ESC) {
        decode_state = Decode::NORMAL;
        return 1;  // nothing followed: the Esc key itself
      }
      continue;
    }
    struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
    if (!input_open || poll(&fd, 1, 0) <= 0 || !(fd.revents & (POLLIN | POLLHUP))) return 0;
  }
}

void console_sleep_ms(int ms) {
  struct timespec left = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
