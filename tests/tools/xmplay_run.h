// xmplay_run.h — what the tests of xmplay as a program share: running it
// (through the emulator of a cross build) in a folder of the test's own
// with its output streams caught, the two tunes they render, and the
// library's own render to compare the program's bytes with.
#pragma once
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_playback_fixture.h"
#include "xm_player.h"

namespace xmplay_test {

using namespace playback_test;

struct Outcome {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

#if defined(_WIN32)
inline std::string xmplay_path() { return std::string(XM_BINARY_DIR) + "/bin/xmplay.exe"; }
#else
inline std::string xmplay_path() { return std::string(XM_BINARY_DIR) + "/bin/xmplay"; }
#endif

// One folder per test: CTest may run the tests of this file at the same time.
// Emptied when a test first asks for it, so that the files of an earlier run
// (which -o would not replace) are gone.
inline std::string work_dir() {
  static std::string cleaned;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  const std::string dir = std::string(XM_BINARY_DIR) + "/test_render_xmplay/" + name;
  if (cleaned != name) {
    cleaned = name;
    std::filesystem::remove_all(dir);
  }
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string slurp(const std::string& path) {
  const std::vector<uint8_t> b = read_file_bytes(path);
  return std::string(b.begin(), b.end());
}

// In a cross build for another Linux target, XM_TOOL_EMULATOR names the
// emulator that runs the target's programs (its words separated by spaces),
// since the build machine's kernel may not start them by itself.
#if defined(XM_TOOL_EMULATOR)
inline std::vector<std::string> emulator_words() {
  std::vector<std::string> words;
  std::string word;
  for (const char c : std::string(XM_TOOL_EMULATOR) + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}
#endif

// `command` with xmplay started through the emulator where there is one.
inline std::string through_emulator(std::string command) {
#if defined(XM_TOOL_EMULATOR)
  const std::string path = xmplay_path(), emulated = std::string(XM_TOOL_EMULATOR) + " " + path;
  for (size_t at = command.find(path); at != std::string::npos; at = command.find(path, at + emulated.size()))
    command.replace(at, path.size(), emulated);
#endif
  return command;
}

// Runs `command` (a shell command line) in the test's folder, with the
// output streams to files.
inline Outcome run(const std::string& command) {
  const std::string out = work_dir() + "/stdout", err = work_dir() + "/stderr";
  const int raw =
      std::system(("cd \"" + work_dir() + "\" && " + through_emulator(command) + " >" + out + " 2>" + err).c_str());
  Outcome r;
#if defined(_WIN32)
  r.status = raw;  // the command interpreter's result is the program's exit code
#else
  if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
#endif
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// A song of 8 rows at speed 3: 21168 frames (0.48 s) at 44100 Hz.
inline xmw::Module short_tune() {
  xmw::Module m = tune();
  m.name = "Short";
  m.speed = 3;
  m.patterns = {xmw::parse_pattern(4, 8, "C-4 01 .. ...|E-4 02 .. ...\n---\nG-4 01 .. ...\n")};
  m.orders = {0};
  return m;
}
inline constexpr int64_t SHORT_TUNE_FRAMES = 8 * 3 * 882;

class Xmplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(xmplay_path())) GTEST_SKIP() << "xmplay is not built: " << xmplay_path();
    xmw::Module named = tune();
    named.name = "Test\x1b[2Jtune";  // an escape sequence reaches no terminal
    tune_path = work_dir() + "/tune.xm";
    short_path = work_dir() + "/short.xm";
    ASSERT_TRUE(xmw::save_xm(named, tune_path));
    ASSERT_TRUE(xmw::save_xm(short_tune(), short_path));
    install_memory_files();
  }
  std::string tune_path, short_path;
};

inline std::vector<int16_t> library_render(const std::string& path, int32_t frames, int32_t rate = 44100) {
  XmModule* m = xm_load(path.c_str(), nullptr);
  if (!m) return {};
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  const bool ok = xm_render_begin(m, rate) && xm_render(m, pcm.data(), frames) == frames;
  xm_render_end(m);
  xm_free(m);
  return ok ? pcm : std::vector<int16_t>{};
}

inline int64_t library_song_frames(const std::string& path, int32_t rate = 44100) {
  XmModule* m = xm_load(path.c_str(), nullptr);
  if (!m) return -1;
  const int64_t frames = xm_song_frames(m, rate);
  xm_free(m);
  return frames;
}

// How many times `what` occurs in `text`.
inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

inline std::string bytes_of(const std::vector<int16_t>& pcm) {
  return std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);  // little-endian host
}

}  // namespace xmplay_test
