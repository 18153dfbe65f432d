// terminal_win32.cpp — the keyboard while xmplay plays, on Windows: the
// console's input queue read as key events (line input and echo off while
// playing, the old mode restored at exit and on Ctrl-C or Ctrl-Break), or
// the bytes of a piped or redirected standard input; and the console's
// size. The keys are those of terminal.h: the movement keys by their
// virtual key codes, the others by the characters they type.
#include "terminal.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstdint>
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
  // The console delivers Esc as a byte of its own, never in a sequence.
  return c == KEY_ESC ? KEY_QUIT : terminal_byte_key(c);
}

// A console key event: the movement keys by their virtual key code (with
// Shift or Ctrl the long steps), every other key by the character it types.
TerminalKey event_key(const KEY_EVENT_RECORD& e) {
  const bool longer = (e.dwControlKeyState & (SHIFT_PRESSED | LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  switch (e.wVirtualKeyCode) {
    case VK_ESCAPE: return KEY_QUIT;
    case VK_RETURN: return KEY_NEXT;
    case VK_LEFT: return longer ? KEY_BACK_LONG : KEY_BACK;
    case VK_RIGHT: return longer ? KEY_FORWARD_LONG : KEY_FORWARD;
    case VK_UP:
    case VK_PRIOR: return KEY_ORDER_BACK;
    case VK_DOWN:
    case VK_NEXT: return KEY_ORDER_NEXT;
    case VK_TAB: return KEY_BANK;
    default: break;
  }
  const unsigned char c = static_cast<unsigned char>(e.uChar.AsciiChar);
  return c != 0 ? byte_key(c) : KEY_NONE;
}

int console_keys(TerminalKey* keys, int max) {
  int count = 0;
  // The handle is signalled while input waits. Waiting on it, even for no
  // time, is also what makes Wine's console in a Unix terminal take in
  // the keys typed so far.
  if (WaitForSingleObject(input, 0) != WAIT_OBJECT_0) return 0;
  for (;;) {
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(input, &waiting) || waiting == 0) return count;
    INPUT_RECORD records[32];
    DWORD got = 0;
    if (!ReadConsoleInputA(input, records, 32, &got) || got == 0) return count;
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType != KEY_EVENT || !records[i].Event.KeyEvent.bKeyDown) continue;
      const TerminalKey key = event_key(records[i].Event.KeyEvent);
      if (key != KEY_NONE && count < max) keys[count++] = key;
    }
  }
}

// Piped or redirected input is read by a thread of its own with blocking
// reads (Wine's pipes refuse PeekNamedPipe, so a pipe cannot be polled
// everywhere); the keys wait in a small queue (one writer, one reader)
// until the next query takes them. The thread ends at the end of the
// input, or with the process.
constexpr int STREAM_KEYS = 64;
std::atomic<int> stream_keys[STREAM_KEYS];
std::atomic<uint32_t> stream_written{0};
std::atomic<uint32_t> stream_taken{0};
bool reader_started = false;

DWORD WINAPI input_reader(LPVOID) {
  unsigned char bytes[256];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(input, bytes, sizeof(bytes), &got, nullptr) || got == 0) return 0;
    for (DWORD i = 0; i < got; ++i) {
      const TerminalKey key = byte_key(bytes[i]);
      const uint32_t at = stream_written.load(std::memory_order_relaxed);
      if (key == KEY_NONE || at - stream_taken.load(std::memory_order_acquire) >= STREAM_KEYS) continue;
      stream_keys[at % STREAM_KEYS].store(key, std::memory_order_relaxed);
      stream_written.store(at + 1, std::memory_order_release);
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

int terminal_keys(TerminalKey* keys, int max) {
  if (input == INVALID_HANDLE_VALUE || input == nullptr) return 0;
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode)) return console_keys(keys, max);
  // NUL and other character devices bring no keys.
  if (!reader_started) return 0;
  int count = 0;
  uint32_t at = stream_taken.load(std::memory_order_relaxed);
  const uint32_t end = stream_written.load(std::memory_order_acquire);
  for (; at != end && count < max; ++at) keys[count++] = static_cast<TerminalKey>(stream_keys[at % STREAM_KEYS].load());
  stream_taken.store(at, std::memory_order_release);
  return count;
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

int terminal_rows(void) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (rows > 0) return rows;
  }
  return 24;
}

int terminal_enable_sequences(void) {
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(out, &mode)) return 0;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return 1;
  return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) ? 1 : 0;
}

void terminal_sleep_ms(int ms) {
  if (ms > 0) Sleep(static_cast<DWORD>(ms));
}
