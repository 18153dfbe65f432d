// web_reference.cpp — the native library's answer for the browser tests of
// the web page (web_test.mjs): a module rendered at 44100 Hz with channels
// muted and after an exact seek, written as raw signed 16-bit stereo to
// standard output. Loads through xm_load_memory, as the page does.
//
// Usage: web_reference FILE FRAMES [--mute MASK] [--seek-frame F] [--seek-order ORDER ROW]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xm_player.h"

namespace {

constexpr int32_t RATE = 44100;

int usage(void) {
  std::fprintf(stderr, "usage: web_reference FILE FRAMES [--mute MASK] [--seek-frame F] [--seek-order ORDER ROW]\n");
  return 2;
}

bool read_file(const char* path, std::vector<unsigned char>& bytes) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  unsigned char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const char* path = argv[1];
  const long long frames = std::atoll(argv[2]);
  unsigned long mute = 0;
  long long seek_frame = -1;
  int seek_order = -1, seek_row = 0;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mute") == 0 && i + 1 < argc) {
      mute = std::strtoul(argv[++i], nullptr, 0);
    } else if (std::strcmp(argv[i], "--seek-frame") == 0 && i + 1 < argc) {
      seek_frame = std::atoll(argv[++i]);
    } else if (std::strcmp(argv[i], "--seek-order") == 0 && i + 2 < argc) {
      seek_order = std::atoi(argv[++i]);
      seek_row = std::atoi(argv[++i]);
    } else {
      return usage();
    }
  }
  std::vector<unsigned char> bytes;
  if (!read_file(path, bytes)) {
    std::fprintf(stderr, "web_reference: %s: cannot read\n", path);
    return 1;
  }
  XmModule* module = xm_load_memory(bytes.data(), bytes.size(), nullptr);
  if (!module) {
    std::fprintf(stderr, "web_reference: %s: %s\n", path, xm_load_error_text(xm_load_error()));
    return 1;
  }
  for (int c = 0; c < 32; ++c) xm_set_channel_mute(module, c, (mute >> c) & 1);
  if (!xm_render_begin(module, RATE)) return 1;
  if (seek_frame >= 0 && !xm_seek_frame(module, seek_frame)) return 1;
  if (seek_order >= 0 && !xm_seek_order_row(module, seek_order, seek_row)) return 1;
  std::vector<int16_t> pcm(8192 * 2);
  long long left = frames;
  while (left > 0) {
    const int32_t n = xm_render(module, pcm.data(), static_cast<int32_t>(left < 8192 ? left : 8192));
    if (n <= 0) return 1;
    std::fwrite(pcm.data(), 4, static_cast<size_t>(n), stdout);
    left -= n;
  }
  xm_free(module);
  return 0;
}
