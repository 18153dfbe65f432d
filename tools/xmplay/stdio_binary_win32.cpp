// stdio_binary_win32.cpp — puts xmplay's standard input, output and error
// in binary mode before main runs. The C runtime on Windows opens them in text
// mode, which turns every byte 0x0A into 0x0D 0x0A: raw PCM written to
// `-o -` would be corrupted, and the text would differ from the other
// platforms' (consoles show a bare line feed as a new line all the same).
#include <fcntl.h>
#include <io.h>
#include <cstdio>

namespace {

struct BinaryStdio {
  BinaryStdio() {
    _setmode(_fileno(stdin), _O_BINARY);  // a module read from standard input ('-')
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
  }
};

const BinaryStdio binary_stdio;

}  // namespace
