// test_render_xmplay.cpp — the xmplay tool run as a program: its offline
// render (raw, standard output, WAV; to the song's end, for a length, at
// another rate) is the library's offline stream byte for byte; --info tells
// what a file holds; live playback plays the files in turn, each to its
// end, and keys quit or skip; errors name the file and the reason with the
// documented exit status; under a pseudo-terminal the keyboard is raw and
// restored on every way out.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <thread>
#endif
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_playback_fixture.h"

using namespace playback_test;

namespace {

struct Outcome {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

#if defined(_WIN32)
std::string xmplay_path() { return std::string(XM_BINARY_DIR) + "/bin/xmplay.exe"; }
#else
std::string xmplay_path() { return std::string(XM_BINARY_DIR) + "/bin/xmplay"; }
#endif

// One folder per test: CTest may run the tests of this file at the same time.
std::string work_dir() {
  const std::string dir = std::string(XM_BINARY_DIR) + "/test_render_xmplay/" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::create_directories(dir);
  return dir;
}

std::string slurp(const std::string& path) {
  const std::vector<uint8_t> b = read_file_bytes(path);
  return std::string(b.begin(), b.end());
}

// Runs `command` (a shell command line) in the test's folder, with the
// output streams to files.
Outcome run(const std::string& command) {
  const std::string out = work_dir() + "/stdout", err = work_dir() + "/stderr";
  const int raw = std::system(("cd \"" + work_dir() + "\" && " + command + " >" + out + " 2>" + err).c_str());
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
xmw::Module short_tune() {
  xmw::Module m = tune();
  m.name = "Short";
  m.speed = 3;
  m.patterns = {xmw::parse_pattern(4, 8, "C-4 01 .. ...|E-4 02 .. ...\n---\nG-4 01 .. ...\n")};
  m.orders = {0};
  return m;
}
constexpr int64_t SHORT_TUNE_FRAMES = 8 * 3 * 882;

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

std::vector<int16_t> library_render(const std::string& path, int32_t frames, int32_t rate = 44100) {
  XmModule* m = xm_load(path.c_str(), nullptr);
  if (!m) return {};
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  const bool ok = xm_render_begin(m, rate) && xm_render(m, pcm.data(), frames) == frames;
  xm_render_end(m);
  xm_free(m);
  return ok ? pcm : std::vector<int16_t>{};
}

int64_t library_song_frames(const std::string& path, int32_t rate = 44100) {
  XmModule* m = xm_load(path.c_str(), nullptr);
  if (!m) return -1;
  const int64_t frames = xm_song_frames(m, rate);
  xm_free(m);
  return frames;
}

std::string bytes_of(const std::vector<int16_t>& pcm) {
  return std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);  // little-endian host
}

TEST_F(Xmplay, RendersTheOfflineStreamAsRawPcmToAFileOrStandardOutput) {
  const int32_t frames = RING + 777;
  const std::vector<int16_t> expect = library_render(tune_path, frames);
  ASSERT_TRUE(has_sound(expect));
  const std::string expect_bytes = bytes_of(expect);

  const std::string raw = work_dir() + "/out.raw";
  Outcome r = run(xmplay_path() + " -o " + raw + " --frames " + std::to_string(frames) + " " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(raw), expect_bytes);

  r = run(xmplay_path() + " -o - --frames " + std::to_string(frames) + " " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expect_bytes);

  r = run(xmplay_path() + " -o /dev/null --frames 1000 " + tune_path);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Xmplay, WavFileHasTheCanonicalHeaderThenTheSameData) {
  const int32_t frames = 5000;
  const std::string wav = work_dir() + "/out.WAV";  // the suffix in any case
  Outcome r = run(xmplay_path() + " -o " + wav + " --frames " + std::to_string(frames) + " " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = slurp(wav);
  ASSERT_EQ(bytes.size(), 44u + frames * 4);
  const uint8_t header[44] = {'R', 'I', 'F', 'F', 0x44, 0x4E, 0, 0,  // 36 + 20000
                              'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                              0x44, 0xAC, 0, 0,  // 44100
                              0x10, 0xB1, 2, 0,  // 176400 bytes per second
                              4, 0, 16, 0, 'd', 'a', 't', 'a', 0x20, 0x4E, 0, 0};
  EXPECT_EQ(std::memcmp(bytes.data(), header, 44), 0);
  const std::vector<int16_t> expect = library_render(tune_path, frames);
  EXPECT_EQ(std::memcmp(bytes.data() + 44, expect.data(), expect.size() * 2), 0);
}

TEST_F(Xmplay, WithoutALengthTheSongRendersToItsEndCutAtTheExactFrame) {
  const int64_t song = library_song_frames(tune_path);
  ASSERT_EQ(song, 201312);  // 16 rows at 125 BPM, then 24 at 136, speed 6
  const std::string raw = work_dir() + "/song.raw";
  Outcome r = run(xmplay_path() + " -o " + raw + " " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no progress bar where standard error is no terminal
  EXPECT_EQ(slurp(raw), bytes_of(library_render(tune_path, static_cast<int32_t>(song))));

  // A WAV header counts those frames too; -q changes nothing in the file.
  r = run(xmplay_path() + " -q -o song.wav " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string wav = slurp(work_dir() + "/song.wav");
  ASSERT_EQ(wav.size(), 44u + static_cast<size_t>(song) * 4);
  EXPECT_EQ(wav.substr(44), slurp(raw));
}

TEST_F(Xmplay, SecondsAndRateSetTheLengthAndTheGeometry) {
  // --seconds converts exactly, rounding down to a frame: 0.5 s is 22050
  // frames at 44100 Hz; 0.00003 s is 1 frame.
  Outcome r = run(xmplay_path() + " -o - --seconds 0.5 " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, bytes_of(library_render(tune_path, 22050)));
  r = run(xmplay_path() + " -o - --seconds .00003 " + tune_path);
  EXPECT_EQ(r.out.size(), 4u);

  // At 22050 Hz: the header's rates, the library's stream at that rate, and
  // the song's end measured at that rate.
  r = run(xmplay_path() + " --rate 22050 -o out.wav --seconds 1 " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string wav = slurp(work_dir() + "/out.wav");
  ASSERT_EQ(wav.size(), 44u + 22050u * 4);
  EXPECT_EQ(wav.substr(24, 8), std::string("\x22\x56\0\0\x88\x58\x01\0", 8));  // 22050, 88200 bytes/s
  EXPECT_EQ(wav.substr(44), bytes_of(library_render(tune_path, 22050, 22050)));
  r = run(xmplay_path() + " --rate 22050 -o - " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(static_cast<int64_t>(r.out.size()), library_song_frames(tune_path, 22050) * 4);
}

TEST_F(Xmplay, InfoTellsWhatTheFileHoldsAndHowLongItPlays) {
  const Outcome r = run(xmplay_path() + " --info " + tune_path + " missing.xm " + short_path);
  EXPECT_EQ(r.status, 1);  // one file failed, the others were described
  EXPECT_NE(r.err.find("missing.xm: cannot open the file"), std::string::npos) << r.err;
  for (const char* line : {"  name          Test?[2Jtune\n", "  tracker       grundel xm_writer (format 1.04)\n",
                           "  channels      4\n", "  patterns      2\n", "  instruments   2\n",
                           "  samples       2\n", "  frequencies   linear\n", "  speed, BPM    6, 125\n",
                           "  song length   3 orders, restart at 0\n",
                           "  duration      0:04.564 (201312 frames at 44100 Hz)\n",
                           "  name          Short\n", "  speed, BPM    3, 125\n",
                           "  duration      0:00.480 (21168 frames at 44100 Hz)\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << "in:\n" << r.out;
  }
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find("warning"), std::string::npos);
}

TEST_F(Xmplay, InfoWarnsOfInstrumentsTheFileLacks) {
  // A converter's file: 31 instruments declared, the file holds the first.
  xmw::Module m = short_tune();
  m.num_instruments_override = 31;
  const std::string path = work_dir() + "/declares31.xm";
  ASSERT_TRUE(xmw::save_xm(m, path));
  const Outcome r = run(xmplay_path() + " --info " + path);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string first = std::to_string(m.instruments.size() + 1);
  EXPECT_NE(r.out.find("  instruments   31\n"), std::string::npos) << r.out;
  const std::string warning =
      "  warning       the file is cut short: instruments " + first + " to 31 are missing and play empty\n";
  EXPECT_NE(r.out.find(warning), std::string::npos) << r.out;
}

TEST_F(Xmplay, ErrorsNameTheFileAndTheReason) {
  const std::string junk = work_dir() + "/junk.xm";
  {
    FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("this is not a module", f);
    std::fclose(f);
  }
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"", 2, "no XM file given"},
      {"--bogus " + tune_path, 2, "unknown option '--bogus'"},
      {"-o x.raw --frames ten " + tune_path, 2, "--frames needs a whole number"},
      {"-o x.raw --frames", 2, "--frames needs a whole number"},
      {"-o x.raw --seconds 1.2.3 " + tune_path, 2, "--seconds needs a number of seconds"},
      {"-o x.raw --seconds 1.0000000001 " + tune_path, 2, "--seconds needs a number of seconds"},
      {"-o x.raw --frames 10 --seconds 1 " + tune_path, 2, "use one"},
      {"--rate 300 " + tune_path, 2, "--rate needs a rate from 345 to 768000"},
      {"-o x.raw " + tune_path + " " + tune_path, 2, "-o renders one FILE (2 given)"},
      {"--loop -o x.raw " + tune_path, 2, "--loop without end cannot fill a file"},
      {"--info -o x.raw " + tune_path, 2, "--info renders nothing"},
      {"-o", 2, "-o needs a file name"},
      {"-o /dev/null --frames 10 " + work_dir() + "/missing.xm", 1, "missing.xm: cannot open the file"},
      {"-o /dev/null --frames 10 " + junk, 1, "junk.xm: not an XM file"},
      {"-o " + work_dir() + "/no/such/dir.wav --frames 10 " + tune_path, 1, "dir.wav: cannot open for writing"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(xmplay_path() + " " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.err.find("xmplay: "), std::string::npos) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << " gave: " << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(work_dir() + "/x.raw"));  // a usage error writes nothing
  const Outcome help = run(xmplay_path() + " --help");
  EXPECT_EQ(help.status, 0);
  for (const char* topic : {"Usage: xmplay", "--info", "--loop", "--seconds", "--rate", "Examples:", "Exit status"})
    EXPECT_NE(help.out.find(topic), std::string::npos) << topic;
  // The version of the header xmplay was built with and of the library it
  // runs with (the same for this static build).
  const Outcome version = run(xmplay_path() + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(xm_version(), XM_PLAYER_VERSION);
  const std::string v = std::to_string(XM_PLAYER_VERSION_MAJOR) + "." + std::to_string(XM_PLAYER_VERSION_MINOR) + "." +
                        std::to_string(XM_PLAYER_VERSION_PATCH);
  EXPECT_EQ(version.out, "xmplay " + v + " (player library " + v + ")\n");
}

TEST_F(Xmplay, LivePlaybackPlaysEachFileToItsEndAndKeysQuitOrSkip) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a POSIX shell (pipes, variables per command); scripts/windows-tests.sh runs it under Wine";
#endif
  const std::string play = "XM_AUDIO_DRIVER=virtual " + xmplay_path();
  // Each file once to its end (the short one lasts 0.48 s); a file that
  // cannot be loaded is named, the others still play, and the status is 1.
  auto started = std::chrono::steady_clock::now();
  Outcome r = run(play + " short.xm missing.xm short.xm </dev/null");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("xmplay: missing.xm: cannot open the file"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("[1/3] short.xm \"Short\"  order   0  row   0  00:00 / 00:00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[3/3] short.xm"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[2/3]"), std::string::npos) << r.out;
  EXPECT_GT(seconds, 2 * SHORT_TUNE_FRAMES / 44100.0);  // both played in real time, to the end
  EXPECT_LT(seconds, 20.0);

  // q quits at once: the second file never starts; n goes on to it.
  r = run("printf q | " + play + " tune.xm short.xm");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[1/2] tune.xm \"Test?[2Jtune\"  order   0  row   0"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[2/2]"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  r = run("printf n | " + play + " tune.xm short.xm");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[2/2] short.xm"), std::string::npos) << r.out;
  r = run("printf '\\n' | " + play + " tune.xm");
  EXPECT_EQ(r.status, 0) << r.err;

  // --loop goes past the song's end until a key; --seconds sets the length.
  r = run("(sleep 1.5; printf q) | " + play + " --loop short.xm");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("00:01 / 00:00 loop"), std::string::npos) << r.out;
  r = run(play + " --seconds 0.2 tune.xm </dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("00:00 / 00:00"), std::string::npos) << r.out;
  r = run(play + " -q short.xm </dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");

  r = run("XM_AUDIO_DRIVER=none " + xmplay_path() + " " + tune_path + " </dev/null");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot open the audio output device"), std::string::npos) << r.err;
}

#if !defined(_WIN32)
// Pseudo-terminals are POSIX: Windows has none.
// How many times `what` occurs in `text`.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// xmplay under a pseudo-terminal on the virtual device.
class XmplayTerminal {
 public:
  // Runs xmplay with `files` on a terminal of `columns` columns.
  explicit XmplayTerminal(const std::vector<std::string>& files, unsigned short columns = 80) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = columns;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("XM_AUDIO_DRIVER", "virtual", 1);
      const std::string path = xmplay_path();
      std::vector<char*> argv{const_cast<char*>("xmplay")};
      for (const std::string& f : files) argv.push_back(const_cast<char*>(f.c_str()));
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
  }
  ~XmplayTerminal() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0; }
  // Reads what the program printed until `text` appears (or 10 s pass).
  bool wait_for(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[512];
        const ssize_t n = read(master_, buf, sizeof(buf));
        if (n <= 0) return false;
        output_.append(buf, static_cast<size_t>(n));
      }
    }
    return true;
  }
  void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
  bool canonical() {
    termios t{};
    tcgetattr(master_, &t);
    return (t.c_lflag & ICANON) != 0;
  }
  // The exit status within `ms`, -1 while running, -2 when killed by a signal.
  int exit_status(int ms) {
    for (int waited = 0;; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      }
      if (waited >= ms) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void signal(int sig) { kill(pid_, sig); }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  std::string output_;
};

TEST_F(Xmplay, TerminalIsRawWhilePlayingAndRestoredOnEveryWayOut) {
  {
    XmplayTerminal t({tune_path});
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for(" / 00:04 ["));
    EXPECT_FALSE(t.canonical());
    t.type("\x1b[A");  // an arrow key is not Esc
    EXPECT_EQ(t.exit_status(300), -1);
    t.type("\x1b");
    EXPECT_EQ(t.exit_status(5000), 0);
    EXPECT_TRUE(t.canonical());
  }
  {
    // Ctrl-Z: where no shell can resume it (an orphaned process group, as
    // here) the stop is dropped; the keys must stay raw and alive.
    XmplayTerminal t({tune_path});
    ASSERT_TRUE(t.wait_for(" / 00:04 ["));
    t.signal(SIGTSTP);
    t.signal(SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(t.canonical());
    t.type("q");
    EXPECT_EQ(t.exit_status(5000), 0);
    EXPECT_TRUE(t.canonical());
  }
  for (int sig : {SIGINT, SIGTERM}) {
    XmplayTerminal t({tune_path});
    ASSERT_TRUE(t.wait_for(" / 00:04 ["));
    EXPECT_FALSE(t.canonical());
    t.signal(sig);
    EXPECT_EQ(t.exit_status(5000), -2) << "signal " << sig;
    EXPECT_TRUE(t.canonical()) << "signal " << sig;
  }
}

TEST_F(Xmplay, StatusLineFitsTheTerminalAndEnterGoesToTheNextFile) {
  for (unsigned short columns : {60, 120}) {
    XmplayTerminal t({tune_path, tune_path}, columns);
    ASSERT_TRUE(t.wait_for("[1/2] tune.xm"));
    ASSERT_TRUE(t.wait_for("00:01 / 00:04"));  // redrawn in place as the song goes on
    t.type("\r");
    ASSERT_TRUE(t.wait_for("[2/2] tune.xm")) << t.output();
    t.type("q");
    EXPECT_EQ(t.exit_status(5000), 0);
    // Every redraw starts with a carriage return and stays within the line
    // (one column spare, so that the terminal never wraps it).
    std::string text = t.output();
    size_t at = 0;
    for (size_t line; (line = text.find('\r', at)) != std::string::npos; at = line + 1) {
      const size_t end = text.find_first_of("\r\n", line + 1);
      const std::string redraw = text.substr(line + 1, (end == std::string::npos ? text.size() : end) - line - 1);
      EXPECT_LE(redraw.size(), static_cast<size_t>(columns - 1)) << redraw;
    }
    EXPECT_GE(count_of(text, "[1/2]"), 2u);
    if (columns == 120) {
      EXPECT_NE(text.find("tune.xm \"Test?[2Jtune\"  order "), std::string::npos);
    }
  }
}

#endif  // !_WIN32

}  // namespace
