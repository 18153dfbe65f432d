// terminal_win32.cpp — the keyboard while xmplay plays, on Windows: the
// console's input queue read as key events (line input and echo off while
// playing, the old mode restored at exit and on Ctrl-C or Ctrl-Break), or
// the bytes of a piped or redirected standard input; and the console's
// width. Keys: Esc, q or Q quit; Enter, n or N go to the next file.
#include "terminal.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace {

constexpr unsigned char KEY_ESC = 0x1b;

HANDLE input = INVALID_HANDLE_VALUE;
DWORD saved_mode = 0;
volatile LONG mode_saved = 0;  // 1 while the console mode is ours to restore
bool hooks_installed = false;

void restore(void) {
  if (InterlockedExchange(&mode_saved, 0) == 1) SetConsoleMode(input, saved_mode);
}

BOOL WINAPI on_control(DWORD) {
  restore();
  return FALSE;  // the default handler then ends the process
}

TerminalKey byte_key(unsigned char c) {
  if (c == 'q' || c == 'Q' || c == KEY_ESC) return KEY_QUIT;
  if (c == '\r' || c == '\n' || c == 'n' || c == 'N') return KEY_NEXT;
  return KEY_NONE;
}

TerminalKey stronger(TerminalKey a, TerminalKey b) { return a > b ? a : b; }

TerminalKey console_key(void) {
  TerminalKey key = KEY_NONE;
  // The handle is signalled while input waits. Waiting on it, even for no
  // time, is also what makes Wine's console in a Unix terminal take in
  // the keys typed so far.
  if (WaitForSingleObject(input, 0) != WAIT_OBJECT_0) return key;
  for (;;) {
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(input, &waiting) || waiting == 0) return key;
    INPUT_RECORD records[32];
    DWORD got = 0;
    if (!ReadConsoleInputA(input, records, 32, &got) || got == 0) return key;
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType != KEY_EVENT || !records[i].Event.KeyEvent.bKeyDown) continue;
      const WORD code = records[i].Event.KeyEvent.wVirtualKeyCode;
      // Virtual keys, so that arrow and function keys never count.
      if (code == VK_ESCAPE || code == 'Q') key = KEY_QUIT;
      if (code == VK_RETURN || code == 'N') key = stronger(key, KEY_NEXT);
    }
  }
}

// Piped or redirected input is read by a thread of its own with blocking
// reads (Wine's pipes refuse PeekNamedPipe, so a pipe cannot be polled
// everywhere); a key byte is kept (the strongest one) until the next query
// takes it. The thread ends at the end of the input, or with the process.
std::atomic<int> stream_key{KEY_NONE};
bool reader_started = false;

DWORD WINAPI input_reader(LPVOID) {
  unsigned char bytes[256];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(input, bytes, sizeof(bytes), &got, nullptr) || got == 0) return 0;
    for (DWORD i = 0; i < got; ++i) {
      const int key = byte_key(bytes[i]);
      int seen = stream_key.load();
      while (key > seen && !stream_key.compare_exchange_weak(seen, key)) {
      }
    }
  }
}

}  // namespace

void terminal_begin(void) {
  input = GetStdHandle(STD_INPUT_HANDLE);
  if (!hooks_installed) {
    hooks_installed = true;
    std::atexit(restore);
    SetConsoleCtrlHandler(on_control, TRUE);
  }
  if (input == INVALID_HANDLE_VALUE || input == nullptr) return;
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) {
    const DWORD type = GetFileType(input);
    if (!reader_started && (type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK)) {
      HANDLE reader = CreateThread(nullptr, 0, input_reader, nullptr, 0, nullptr);
      if (reader) {
        CloseHandle(reader);  // runs on by itself
        reader_started = true;
      }
    }
    return;
  }
  saved_mode = mode;
  InterlockedExchange(&mode_saved, 1);
  // Keys one by one, not echoed; Ctrl-C still reaches the handler above.
  SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
}

void terminal_end(void) { restore(); }

TerminalKey terminal_key(void) {
  if (input == INVALID_HANDLE_VALUE || input == nullptr) return KEY_NONE;
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode)) return console_key();
  // NUL and other character devices bring no keys.
  if (!reader_started) return KEY_NONE;
  return static_cast<TerminalKey>(stream_key.exchange(KEY_NONE));
}

namespace {
int is_console(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) ? 1 : 0;
}
}  // namespace

int terminal_stdout_is_tty(void) { return is_console(STD_OUTPUT_HANDLE); }
int terminal_stderr_is_tty(void) { return is_console(STD_ERROR_HANDLE); }
int terminal_stdout_in_foreground(void) { return terminal_stdout_is_tty(); }

int terminal_columns(void) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 80;
}

void terminal_sleep_ms(int ms) {
  if (ms > 0) Sleep(static_cast<DWORD>(ms));
}
