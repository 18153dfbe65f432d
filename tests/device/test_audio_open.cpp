// test_audio_open.cpp — xm_audio_open / xm_audio_close over a recording fake
// device: the geometry table, the refusals (no callbacks, unusable rates), the
// close-then-open order, a failed open, and the reset of all 256 voices.
// Also the real PortAudio device: quiet on stderr whatever the machine has,
// and the looping contract on ALSA's null device.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "device/session.h"
#include "mix/mix_voice.h"
#include "device/audio_device.h"
#include "mix/mix_geometry.h"
#include "testing/playback_hooks.h"
#include "xm_player.h"
#include "xm_test_support.h"

using namespace xmplayer;

// gcc's coverage runtime writes its counters at exit; a child that ends with
// _exit must write them itself.
#if defined(XM_COVERAGE_BUILD)
extern "C" void __gcov_dump(void);
#endif

namespace {

// ---- a device that records what is done to it ----
struct FakeLog {
  std::vector<std::string> events;  // "open 44100", "reset", "close", ...
  bool fail_open = false;
  int32_t refused_rate = 0;  // open fails for this rate, saying the rate is refused
};
FakeLog fake;

int fake_open(int32_t rate) {
  fake.events.push_back("open " + std::to_string(rate));
  if (rate == fake.refused_rate) {
    audio_device_refuse_rate();
    return 0;
  }
  return fake.fail_open ? 0 : 1;
}
int fake_start(const int16_t*, uint32_t) { return 1; }
uint32_t fake_position(void) { return 0; }
void fake_reset(void) { fake.events.push_back("reset"); }
void fake_close(void) { fake.events.push_back("close"); }
const AudioDeviceOps fake_device = {"fake", fake_open, fake_start, fake_position, fake_reset, fake_close, nullptr};

uint32_t float_bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

class AudioOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeLog{};
    audio_device_override(&fake_device);
    install_memory_files();
  }
  void TearDown() override {
    xm_audio_close();
    audio_device_override(nullptr);
  }
};

struct GeometryCase {
  int32_t rate, block_frames, buffer_frames, ramp_length;
};

// The derived values at three rates; the reciprocals recomputed from their
// definitions (single precision, the ramp length taken as unsigned). The
// device keeps the rate a module played on it renders at.
TEST_F(AudioOpenTest, GeometryFollowsTheRate) {
  const GeometryCase cases[] = {
      {22050, 444, 44400, 64},
      {44100, 884, 88400, 128},  // 882 rounded up to a multiple of 4
      {48000, 960, 96000, 139},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate));
    ASSERT_EQ(xm_audio_open(c.rate, 0), 1);
    EXPECT_EQ(session.opened, &fake_device);
    EXPECT_EQ(session.rate, c.rate);
    const Geometry g = geometry_for(c.rate);
    EXPECT_EQ(g.mix_rate, c.rate);
    EXPECT_EQ(g.block_frames, c.block_frames);
    EXPECT_EQ(g.block_frames % 4, 0);
    EXPECT_EQ(g.buffer_ms, 1000);
    EXPECT_EQ(g.buffer_frames, c.buffer_frames);
    EXPECT_EQ(g.buffer_frames / g.block_frames, 100);
    EXPECT_EQ(g.ramp_length, c.ramp_length);
    EXPECT_EQ(float_bits(g.seconds_per_frame), float_bits(1.0f / static_cast<float>(c.rate)));
    EXPECT_EQ(float_bits(g.ramp_length_inverse), float_bits(1.0f / static_cast<float>(c.ramp_length)));
  }
  const Geometry g = geometry_for(44100);
  EXPECT_EQ(g.buffer_frames * 4, 353600);  // ring bytes
  EXPECT_EQ(g.ramp_length_inverse, 0.0078125f);
}

TEST_F(AudioOpenTest, WithoutCallbacksNothingIsTouched) {
  ASSERT_EQ(xm_audio_open(48000, 0), 1);
  xm_set_file_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
  fake.events.clear();

  EXPECT_EQ(xm_audio_open(22050, 0), 0);
  EXPECT_TRUE(fake.events.empty());  // the earlier device is not even closed
  EXPECT_EQ(session.opened, &fake_device);
  EXPECT_EQ(session.rate, 48000);
}

// Rates the geometry cannot serve are refused before anything changes; the
// limits themselves open.
TEST_F(AudioOpenTest, UnusableRatesAreRefusedAndTheLimitsOpen) {
  ASSERT_EQ(xm_audio_open(44100, 0), 1);
  for (int32_t rate : {0, -44100, 49, 344, XM_RATE_MAX + 1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    fake.events.clear();
    EXPECT_EQ(xm_audio_open(rate, 0), 0);
    EXPECT_TRUE(fake.events.empty());
    EXPECT_EQ(session.opened, &fake_device);
    EXPECT_EQ(session.rate, 44100);
  }
  ASSERT_EQ(xm_audio_open(XM_RATE_MIN, 0), 1);
  EXPECT_EQ(geometry_for(XM_RATE_MIN).ramp_length, 1);
  EXPECT_EQ(geometry_for(XM_RATE_MIN).block_frames, 8);  // 345 / 50 = 6, rounded up to 8
  ASSERT_EQ(xm_audio_open(XM_RATE_MAX, 0), 1);
  EXPECT_EQ(geometry_for(XM_RATE_MAX).block_frames, 15360);
  EXPECT_EQ(geometry_for(XM_RATE_MAX).ramp_length, 2229);
}

// Why an open failed: no callbacks, a rate outside the limits, no device,
// or a device that does not play the rate; a success clears it.
TEST(AudioOpenError, TellsWhyTheLastOpenFailed) {
  xm_set_file_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(xm_audio_open(44100, 0), 0);
  EXPECT_EQ(xm_audio_error(), XM_AUDIO_NO_CALLBACKS);
  install_memory_files();
  fake = FakeLog{};
  audio_device_override(&fake_device);
  EXPECT_EQ(xm_audio_open(XM_RATE_MAX + 1, 0), 0);
  EXPECT_EQ(xm_audio_error(), XM_AUDIO_BAD_RATE);
  fake.refused_rate = 345;
  EXPECT_EQ(xm_audio_open(345, 0), 0);
  EXPECT_EQ(xm_audio_error(), XM_AUDIO_RATE_REFUSED);
  EXPECT_EQ(xm_audio_open(44100, 0), 1);
  EXPECT_EQ(xm_audio_error(), XM_AUDIO_OK);
  fake.fail_open = true;
  EXPECT_EQ(xm_audio_open(48000, 0), 0);
  EXPECT_EQ(xm_audio_error(), XM_AUDIO_NO_DEVICE);  // the refusal of an earlier open is not kept
  xm_audio_close();
  audio_device_override(nullptr);
}

// A second open resets and closes the first device, then opens at the new
// rate; a close gives the device back once and is harmless when repeated.
TEST_F(AudioOpenTest, ReopenClosesFirstAndCloseIsIdempotent) {
  ASSERT_EQ(xm_audio_open(44100, 0), 1);
  ASSERT_EQ(xm_audio_open(22050, 0), 1);
  EXPECT_EQ(fake.events, (std::vector<std::string>{"open 44100", "reset", "close", "open 22050"}));
  EXPECT_EQ(session.rate, 22050);

  xm_audio_close();
  EXPECT_EQ(session.opened, nullptr);
  xm_audio_close();
  EXPECT_EQ(fake.events.size(), 6u);  // + reset, close; nothing for the second close
}

// A failed open has closed the earlier device: nothing is open.
TEST_F(AudioOpenTest, FailedOpenLeavesNoDevice) {
  ASSERT_EQ(xm_audio_open(44100, 0), 1);
  fake.fail_open = true;
  EXPECT_EQ(xm_audio_open(22050, 0), 0);
  EXPECT_EQ(fake.events, (std::vector<std::string>{"open 44100", "reset", "close", "open 22050"}));
  EXPECT_EQ(session.opened, nullptr);
}

TEST_F(AudioOpenTest, VoiceResetClearsEveryVoice) {
  static Sample some_sample;
  static Voice voices[MAX_VOICES];
  for (int i = 0; i < MAX_VOICES; ++i) {
    std::memset(&voices[i], 0xA5, sizeof(Voice));
    voices[i].sample = &some_sample;
  }
  reset_voices(voices);

  constexpr int last = MAX_VOICES - 1;  // the partner of the last channel
  EXPECT_EQ(voices[last].index, last);
  EXPECT_EQ(voices[last].step_int, 1);
  EXPECT_EQ(voices[last].sample, nullptr);
  for (int i = 0; i < MAX_VOICES; ++i) {
    Voice expected;
    std::memset(&expected, 0, sizeof(expected));
    expected.index = i;
    expected.step_int = 1;
    ASSERT_EQ(std::memcmp(&voices[i], &expected, sizeof(Voice)), 0) << "voice " << i;
  }
}

// ---- the real output (PortAudio; the winmm device has its own tests) ----
#if !defined(_WIN32) && !defined(XM_NO_PLATFORM_DEVICE)
// PortAudio is initialised once per process, with the device list of that
// moment, so each case runs in a child process of its own with its own
// ALSA configuration (a HOME with its own .asoundrc).

struct ChildRun {
  int exit_code = -1;  // the body's result, or -1 when the child did not exit
  std::string output;  // what the body printed on stdout (its findings)
  std::string errors;  // everything that reached stderr
};

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<size_t>(got));
  close(fd);
  return text;
}

// Runs `body` (returning an exit code) in a child whose HOME holds
// `asoundrc` as its ALSA configuration (empty: the system's own).
template <typename Body>
ChildRun run_in_child(const std::string& name, const std::string& asoundrc, Body body) {
  std::string home = ::testing::TempDir() + name;
  mkdir(home.c_str(), 0700);
  FILE* rc = std::fopen((home + "/.asoundrc").c_str(), "w");
  std::fputs(asoundrc.c_str(), rc);
  std::fclose(rc);

  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe(out_pipe), 0);
  EXPECT_EQ(pipe(err_pipe), 0);
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    setenv("HOME", home.c_str(), 1);
    int code = body();
    fflush(stdout);
    fflush(stderr);
#if defined(XM_COVERAGE_BUILD)
    __gcov_dump();
#endif
    _exit(code);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  ChildRun run;
  run.output = drain(out_pipe[0]);
  run.errors = drain(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

// Whether the open succeeds depends on the machine (no sound card: it
// fails); either way the audio libraries print nothing.
TEST(PortAudioDevice, OpenAndCloseAreQuietOnStderr) {
  ChildRun run = run_in_child("pa_home_plain", "", [] {
    int opened = audio_device_platform.open(44100);
    audio_device_platform.close();
    int reopened = audio_device_platform.open(48000);
    audio_device_platform.close();
    std::printf("open %d, open again %d\n", opened, reopened);
    return opened;
  });
  EXPECT_EQ(run.errors, "") << run.output;
  ASSERT_NE(run.exit_code, -1);
  if (access("/dev/snd", F_OK) != 0) {
    EXPECT_EQ(run.exit_code, 0) << "no /dev/snd, yet the open succeeded";
  }
}

// ALSA's null device consumes frames as fast as asked: enough to see the
// callback loop the ring and count bytes, without a sound card.
TEST(PortAudioDevice, LoopsTheRingAndCountsBytesOnTheNullDevice) {
  const char* null_default = "pcm.!default {\n  type null\n}\n";
  ChildRun run = run_in_child("pa_home_null", null_default, [] {
    if (!audio_device_platform.open(44100)) return 77;  // skipped: no null device
    if (audio_device_platform.position_bytes() != 0) return 1;
    std::vector<int16_t> ring(2 * 884 * 4, 0);
    const uint32_t bytes = static_cast<uint32_t>(ring.size() * 2);
    if (audio_device_platform.start_loop(ring.data(), bytes) != 1) return 2;
    uint32_t seen = 0;
    for (int i = 0; i < 200 && seen == 0; ++i) {
      usleep(5000);
      seen = audio_device_platform.position_bytes();
    }
    std::printf("position after start: %u\n", seen);
    if (seen == 0 || seen % 4 != 0) return 3;
    audio_device_platform.reset();
    if (audio_device_platform.position_bytes() != 0) return 4;
    usleep(20000);
    if (audio_device_platform.position_bytes() != 0) return 5;  // stopped: no counting
    // Still open after a reset: it loops again; closed, it refuses.
    if (audio_device_platform.start_loop(ring.data(), bytes) != 1) return 6;
    audio_device_platform.close();
    if (audio_device_platform.start_loop(ring.data(), bytes) != 0) return 7;
    return 0;
  });
  if (run.exit_code == 77) GTEST_SKIP() << "ALSA's null device could not be opened through PortAudio here";
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.errors, "");
}

// A rate the device refuses (ALSA's null device through PortAudio takes no
// 768000 Hz) fails the open and holds on to nothing: nothing can start, no
// failure is reported, and the next open at a usable rate plays. A started
// stream that runs is not reported as failed.
TEST(PortAudioDevice, ARefusedRateFailsTheOpenAndLeavesNothingOpen) {
  const char* null_default = "pcm.!default {\n  type null\n}\n";
  ChildRun run = run_in_child("pa_home_rate", null_default, [] {
    if (!audio_device_platform.open(44100)) return 77;  // skipped: no null device
    audio_device_platform.close();
    if (audio_device_platform.open(XM_RATE_MAX)) return 78;  // skipped: this device takes the rate
    std::vector<int16_t> ring(2 * 884 * 4, 0);
    const uint32_t bytes = static_cast<uint32_t>(ring.size() * 2);
    if (audio_device_platform.start_loop(ring.data(), bytes) != 0) return 1;
    if (audio_device_platform.failed() != 0) return 2;
    if (audio_device_platform.open(44100) != 1) return 3;
    if (audio_device_platform.start_loop(ring.data(), bytes) != 1) return 4;
    usleep(20000);
    if (audio_device_platform.failed() != 0) return 5;
    audio_device_platform.close();
    if (audio_device_platform.failed() != 0) return 6;
    return 0;
  });
  if (run.exit_code == 77) GTEST_SKIP() << "ALSA's null device could not be opened through PortAudio here";
  if (run.exit_code == 78) GTEST_SKIP() << "this output device takes " << XM_RATE_MAX << " Hz";
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.errors, "");
}

#if defined(__linux__)
// While a stream runs, fd 2 goes through the filter that drops the lines
// PortAudio's ALSA host layer prints when the server goes away (the e2e
// soundserver test kills a real one); a reset or a close gives fd 2 back
// with everything written before it out. What the program writes passes
// unchanged throughout.
TEST(PortAudioDevice, WhileAStreamRunsOnlyTheHostLayersDiagnosticsAreKeptOffStderr) {
  const char* null_default = "pcm.!default {\n  type null\n}\n";
  ChildRun run = run_in_child("pa_home_filter", null_default, [] {
    const std::string diagnostic =
        "Expression 'PaAlsaStream_WaitForFrames( stream, &framesAvail, &xrun )' failed in "
        "'src/hostapi/alsa/pa_linux_alsa.c', line: 4285\n";
    struct stat original {
    }, now{};
    fstat(2, &original);
    auto fd2_is_original = [&] { return fstat(2, &now) == 0 && now.st_ino == original.st_ino; };
    if (!audio_device_platform.open(44100)) return 77;  // skipped: no null device
    if (!fd2_is_original()) return 1;                   // no stream yet
    std::vector<int16_t> ring(2 * 884 * 4, 0);
    const uint32_t bytes = static_cast<uint32_t>(ring.size() * 2);
    if (audio_device_platform.start_loop(ring.data(), bytes) != 1) return 2;
    if (fd2_is_original()) return 3;
    std::fputs("before\n", stderr);
    std::fputs(diagnostic.c_str(), stderr);
    std::fputs("\rstatus", stderr);
    audio_device_platform.reset();
    if (!fd2_is_original()) return 4;
    std::fputs(" after the reset\n", stderr);
    if (audio_device_platform.start_loop(ring.data(), bytes) != 1) return 5;
    std::fputs(diagnostic.c_str(), stderr);
    audio_device_platform.close();
    if (!fd2_is_original()) return 6;
    std::fputs("closed\n", stderr);
    return 0;
  });
  if (run.exit_code == 77) GTEST_SKIP() << "ALSA's null device could not be opened through PortAudio here";
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.errors, "before\n\rstatus after the reset\nclosed\n");
}
#endif  // __linux__

#endif  // !_WIN32 && !XM_NO_PLATFORM_DEVICE

}  // namespace
