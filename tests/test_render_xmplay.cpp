// test_render_xmplay.cpp — the xmplay tool run as a program: its offline
// render (raw, standard output, WAV) is the library's offline stream byte
// for byte, live playback ends on a key, and errors name the file and the
// reason with a non-zero exit status.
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

// Runs `command` (a shell command line) with the output streams to files.
Outcome run(const std::string& command) {
  const std::string out = work_dir() + "/stdout", err = work_dir() + "/stderr";
  const int raw = std::system((command + " >" + out + " 2>" + err).c_str());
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

class Xmplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(xmplay_path())) GTEST_SKIP() << "xmplay is not built: " << xmplay_path();
    tune_path = work_dir() + "/tune.xm";
    ASSERT_TRUE(xmw::save_xm(tune(), tune_path));
    install_memory_files();
  }
  std::string tune_path;
};

std::vector<int16_t> library_render(const std::string& path, int32_t frames) {
  XmModule* m = xm_load(path.c_str(), nullptr);
  if (!m) return {};
  std::vector<int16_t> pcm = offline(m, frames);
  xm_free(m);
  return pcm;
}

TEST_F(Xmplay, RendersTheOfflineStreamAsRawPcmToAFileOrStandardOutput) {
  const int32_t frames = RING + 777;
  const std::vector<int16_t> expect = library_render(tune_path, frames);
  ASSERT_TRUE(has_sound(expect));
  const std::string expect_bytes(reinterpret_cast<const char*>(expect.data()), expect.size() * 2);  // little-endian host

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
      {"-o x.raw " + tune_path, 2, "-o needs --frames"},
      {"--frames 10 " + tune_path, 2, "--frames needs -o"},
      {"-o x.raw --frames ten " + tune_path, 2, "--frames needs a whole number"},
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
  const Outcome help = run(xmplay_path() + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: xmplay"), std::string::npos);
}

TEST_F(Xmplay, LivePlaybackEndsOnAKeyAndReportsADeviceThatWillNotOpen) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a POSIX shell (pipes, variables per command); scripts/windows-tests.sh runs it under Wine";
#endif
  Outcome r = run("printf q | XM_AUDIO_DRIVER=virtual " + xmplay_path() + " " + tune_path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("order   0  row   0"), std::string::npos) << r.out;
  r = run("printf '\\n' | XM_AUDIO_DRIVER=virtual " + xmplay_path() + " " + tune_path);
  EXPECT_EQ(r.status, 0) << r.err;
  r = run("XM_AUDIO_DRIVER=none " + xmplay_path() + " " + tune_path + " </dev/null");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot open the audio output device"), std::string::npos) << r.err;
}

#if !defined(_WIN32)
// Pseudo-terminals are POSIX: Windows has none.
// xmplay under a pseudo-terminal on the virtual device.
class XmplayTerminal {
 public:
  explicit XmplayTerminal(const std::string& module) {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      setenv("XM_AUDIO_DRIVER", "virtual", 1);
      const std::string path = xmplay_path();
      execl(path.c_str(), "xmplay", module.c_str(), static_cast<char*>(nullptr));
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

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  std::string output_;
};

TEST_F(Xmplay, TerminalIsRawWhilePlayingAndRestoredOnEveryWayOut) {
  {
    XmplayTerminal t(tune_path);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("time 00:0"));
    EXPECT_FALSE(t.canonical());
    t.type("\x1b[A");  // an arrow key is not Esc
    EXPECT_EQ(t.exit_status(300), -1);
    t.type("\x1b");
    EXPECT_EQ(t.exit_status(5000), 0);
    EXPECT_TRUE(t.canonical());
  }
  for (int sig : {SIGINT, SIGTERM}) {
    XmplayTerminal t(tune_path);
    ASSERT_TRUE(t.wait_for("time 00:0"));
    EXPECT_FALSE(t.canonical());
    t.signal(sig);
    EXPECT_EQ(t.exit_status(5000), -2) << "signal " << sig;
    EXPECT_TRUE(t.canonical()) << "signal " << sig;
  }
}

#endif  // !_WIN32

}  // namespace
