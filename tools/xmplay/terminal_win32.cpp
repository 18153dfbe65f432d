// terminal_win32.cpp — the keyboard while xmplay plays, on Windows: the
// console's input queue read as key events (line input and echo off while
// playing, the old mode restored at exit and on Ctrl-C or Ctrl-Break), or
// the bytes of a piped or redirected standard input. Quit keys: Esc, q or
// Q, Enter.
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

bool is_quit_byte(unsigned char c) { return c == 'q' || c == 'Q' || c == '\r' || c == '\n' || c == KEY_ESC; }

bool console_quit(void) {
  bool quit = false;
  for (;;) {
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(input, &waiting) || waiting == 0) return quit;
    INPUT_RECORD records[32];
    DWORD got = 0;
    if (!ReadConsoleInputA(input, records, 32, &got) || got == 0) return quit;
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType != KEY_EVENT || !records[i].Event.KeyEvent.bKeyDown) continue;
      const WORD key = records[i].Event.KeyEvent.wVirtualKeyCode;
      // Virtual keys, so that arrow and function keys never count.
      if (key == VK_ESCAPE || key == VK_RETURN || key == 'Q') quit = true;
    }
  }
}

// Piped or redirected input is read by a thread of its own with blocking
// reads (Wine's pipes refuse PeekNamedPipe, so a pipe cannot be polled
// everywhere); a quit byte sets the flag until the next query takes it.
// The thread ends at the end of the input, or with the process.
std::atomic<bool> stream_quit{false};
bool reader_started = false;

DWORD WINAPI input_reader(LPVOID) {
  unsigned char bytes[256];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(input, bytes, sizeof(bytes), &got, nullptr) || got == 0) return 0;
    for (DWORD i = 0; i < got; ++i)
      if (is_quit_byte(bytes[i])) stream_quit.store(true);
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

bool terminal_quit_key(void) {
  if (input == INVALID_HANDLE_VALUE || input == nullptr) return false;
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode)) return console_quit();
  // NUL and other character devices bring no keys.
  return reader_started && stream_quit.exchange(false);
}

void terminal_sleep_ms(int ms) {
  if (ms > 0) Sleep(static_cast<DWORD>(ms));
}
