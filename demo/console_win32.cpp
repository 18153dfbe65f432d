// console_win32.cpp — the console on Windows: characters written straight
// to the console (_putch) and formatted output through an unbuffered
// stdout; the end keys from the asynchronous key state of VK_ESCAPE and
// VK_RETURN. Owns nothing but what it learnt about the standard handles;
// touches nothing of the player.
//
// Not every run has a console: with standard output redirected (a file, a
// pipe, Wine under a test) every character goes to stdout instead, in
// binary mode, so the bytes are those of the other platforms (LF, not
// CR LF). With standard input a pipe or a file, its bytes count as keys
// too: ESC, CR or LF ends the program, as on a terminal elsewhere.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <atomic>
#include <cstdio>
#include "console.h"

namespace {

constexpr unsigned char KEY_ESC = 0x1b;

bool output_is_console = false;  // stdout is a real console: _putch reaches it
HANDLE input_handle = INVALID_HANDLE_VALUE;
enum class Input { NONE, CONSOLE, STREAM };  // STREAM: a pipe or a file
Input input_kind = Input::NONE;

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

// 1 when an ESC, CR or LF is among `count` bytes.
int has_end_byte(const unsigned char* bytes, DWORD count) {
  for (DWORD i = 0; i < count; ++i)
    if (bytes[i] == KEY_ESC || bytes[i] == '\r' || bytes[i] == '\n') return 1;
  return 0;
}

// Piped or redirected input is read by a thread of its own with blocking
// reads: a pipe cannot be polled everywhere (Wine's pipes refuse
// PeekNamedPipe), and a blocking read returns as soon as bytes arrive. The
// flag stays set until the next query takes it. The thread ends at the end
// of the input; at exit the process ends it with the rest.
std::atomic<int> input_end_key{0};

DWORD WINAPI input_reader(LPVOID) {
  unsigned char bytes[256];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(input_handle, bytes, sizeof(bytes), &got, nullptr) || got == 0) return 0;
    if (has_end_byte(bytes, got)) input_end_key.store(1);
  }
}

// Key-down events of Esc and Enter waiting in the console's input queue.
// On Windows the key state below already sees them; this also serves
// consoles that have no keyboard state of their own (Wine in a terminal).
int console_queue_end_key(void) {
  // The handle is signalled while input waits. Waiting on it, even for no
  // time, is also what makes Wine's console in a Unix terminal take in
  // the keys typed so far.
  if (WaitForSingleObject(input_handle, 0) != WAIT_OBJECT_0) return 0;
  for (;;) {
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(input_handle, &waiting) || waiting == 0) return 0;
    INPUT_RECORD records[32];
    DWORD got = 0;
    if (!ReadConsoleInputA(input_handle, records, 32, &got) || got == 0) return 0;
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType != KEY_EVENT || !records[i].Event.KeyEvent.bKeyDown) continue;
      const WORD key = records[i].Event.KeyEvent.wVirtualKeyCode;
      if (key == VK_ESCAPE || key == VK_RETURN) return 1;
    }
  }
}

}  // namespace

void console_begin(void) {
  // Every character reaches the screen at once: the scroller line never
  // ends in a line feed.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  output_is_console = is_console(GetStdHandle(STD_OUTPUT_HANDLE));
  if (!output_is_console) _setmode(_fileno(stdout), _O_BINARY);

  input_handle = GetStdHandle(STD_INPUT_HANDLE);
  if (is_console(input_handle)) {
    input_kind = Input::CONSOLE;
  } else if (input_handle != INVALID_HANDLE_VALUE && input_handle != nullptr) {
    const DWORD type = GetFileType(input_handle);
    // NUL and other character devices bring no keys.
    if (type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK) {
      HANDLE reader = CreateThread(nullptr, 0, input_reader, nullptr, 0, nullptr);
      if (reader) {
        CloseHandle(reader);  // runs on by itself
        input_kind = Input::STREAM;
      }
    }
  }
}

void console_put_char(char c) {
  if (output_is_console) {
    _putch(static_cast<unsigned char>(c));
  } else {
    std::putchar(static_cast<unsigned char>(c));
  }
}

// Plain strings and characters through the C runtime's own fputs and
// putchar: printf would bring mingw's formatting engine (floats and all)
// for no format the demo uses.
void console_print_text(const char* text) { std::fputs(text, stdout); }
void console_print_char(char c) { std::putchar(static_cast<unsigned char>(c)); }

int console_end_key_pressed(void) {
  // Any non-zero state counts: the key is down now, or was pressed since
  // the previous query (the low bit), so a tap during a sleep is not lost.
  // Esc is asked first, Enter only when Esc gave nothing.
  if (GetAsyncKeyState(VK_ESCAPE) != 0) return 1;
  if (GetAsyncKeyState(VK_RETURN) != 0) return 1;
  switch (input_kind) {
    case Input::CONSOLE: return console_queue_end_key();
    case Input::STREAM: return input_end_key.exchange(0);
    case Input::NONE: break;
  }
  return 0;
}

void console_sleep_ms(int ms) {
  if (ms > 0) Sleep(static_cast<DWORD>(ms));
}
