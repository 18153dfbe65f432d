// test_audio_open.cpp — xm_audio_open / xm_audio_close over a recording fake
// device: the geometry table, the refusals (no callbacks, unusable rates), the
// close-then-open order, a failed open, and the reset of all 256 voices.
// Also the real PortAudio device: quiet on stderr whatever the machine has,
// and the looping contract on ALSA's null device.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "mix/mix_voice.h"
#include "output/audio_device.h"
#include "output/audio_geometry.h"
#include "xm_player.h"
#include "xm_test_support.h"

namespace {

// ---- a device that records what is done to it ----
struct FakeLog {
  std::vector<std::string> events;  // "open 44100", "reset", "close", ...
  bool fail_open = false;
};
FakeLog fake;

int fake_open(int32_t rate) {
  fake.events.push_back("open " + std::to_string(rate));
  return fake.fail_open ? 0 : 1;
}
int fake_start(const int16_t*, uint32_t) { return 1; }
uint32_t fake_position(void) { return 0; }
void fake_reset(void) { fake.events.push_back("reset"); }
void fake_close(void) { fake.events.push_back("close"); }
const AudioDeviceOps fake_device = {"fake", fake_open, fake_start, fake_position, fake_reset, fake_close};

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
// definitions (single precision, the ramp length taken as unsigned).
TEST_F(AudioOpenTest, GeometryFollowsTheRate) {
  const GeometryCase cases[] = {
      {22050, 444, 44400, 64},
      {44100, 884, 88400, 128},  // 882 rounded up to a multiple of 4
      {48000, 960, 96000, 139},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate));
    ASSERT_EQ(xm_audio_open(c.rate, 0), 1);
    EXPECT_EQ(audio_open_device, &fake_device);
    EXPECT_EQ(mix_rate, c.rate);
    EXPECT_EQ(block_frames, c.block_frames);
    EXPECT_EQ(block_frames % 4, 0);
    EXPECT_EQ(buffer_ms, 1000);
    EXPECT_EQ(buffer_frames, c.buffer_frames);
    EXPECT_EQ(buffer_frames / block_frames, 100);
    EXPECT_EQ(ramp_length, c.ramp_length);
    EXPECT_EQ(float_bits(seconds_per_sample), float_bits(1.0f / static_cast<float>(c.rate)));
    EXPECT_EQ(float_bits(ramp_length_inverse), float_bits(1.0f / static_cast<float>(c.ramp_length)));
  }
  ASSERT_EQ(xm_audio_open(44100, 0), 1);
  EXPECT_EQ(buffer_frames * 4, 353600);  // ring bytes
  EXPECT_EQ(ramp_length_inverse, 0.0078125f);
}

TEST_F(AudioOpenTest, WithoutCallbacksNothingIsTouched) {
  ASSERT_EQ(xm_audio_open(48000, 0), 1);
  xm_set_file_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
  xm_voices[3].step_int = 77;
  fake.events.clear();

  EXPECT_EQ(xm_audio_open(22050, 0), 0);
  EXPECT_TRUE(fake.events.empty());  // the earlier device is not even closed
  EXPECT_EQ(audio_open_device, &fake_device);
  EXPECT_EQ(mix_rate, 48000);
  EXPECT_EQ(block_frames, 960);
  EXPECT_EQ(xm_voices[3].step_int, 77);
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
    EXPECT_EQ(audio_open_device, &fake_device);
    EXPECT_EQ(mix_rate, 44100);
  }
  ASSERT_EQ(xm_audio_open(XM_RATE_MIN, 0), 1);
  EXPECT_EQ(ramp_length, 1);
  EXPECT_EQ(block_frames, 8);  // 345 / 50 = 6, rounded up to 8
  ASSERT_EQ(xm_audio_open(XM_RATE_MAX, 0), 1);
  EXPECT_EQ(block_frames, 15360);
  EXPECT_EQ(ramp_length, 2229);
}

// A second open resets and closes the first device, then opens at the new
// rate; a close gives the device back once and is harmless when repeated.
TEST_F(AudioOpenTest, ReopenClosesFirstAndCloseIsIdempotent) {
  ASSERT_EQ(xm_audio_open(44100, 0), 1);
  ASSERT_EQ(xm_audio_open(22050, 0), 1);
  EXPECT_EQ(fake.events, (std::vector<std::string>{"open 44100", "reset", "close", "open 22050"}));
  EXPECT_EQ(block_frames, 444);
  EXPECT_EQ(ramp_length, 64);

  xm_audio_close();
  EXPECT_EQ(audio_open_device, nullptr);
  xm_audio_close();
  EXPECT_EQ(fake.events.size(), 6u);  // + reset, close; nothing for the second close
}

// A failed open has closed the earlier device and stored the rate; the
// geometry and the voices keep their earlier values.
TEST_F(AudioOpenTest, FailedOpenKeepsGeometryAndVoices) {
  ASSERT_EQ(xm_audio_open(44100, 0), 1);
  xm_voices[7].position = 1234;
  fake.fail_open = true;
  EXPECT_EQ(xm_audio_open(22050, 0), 0);
  EXPECT_EQ(fake.events, (std::vector<std::string>{"open 44100", "reset", "close", "open 22050"}));
  EXPECT_EQ(audio_open_device, nullptr);
  EXPECT_EQ(mix_rate, 22050);
  EXPECT_EQ(block_frames, 884);
  EXPECT_EQ(ramp_length, 128);
  EXPECT_EQ(xm_voices[7].position, 1234);
}

TEST_F(AudioOpenTest, OpenResetsAllVoices) {
  static XmSample some_sample;
  for (int i = 0; i < XM_NUM_VOICES; ++i) {
    std::memset(&xm_voices[i], 0xA5, sizeof(MixVoice));
    xm_voices[i].sample = &some_sample;
  }
  ASSERT_EQ(xm_audio_open(44100, 0), 1);

  EXPECT_EQ(xm_voices[200].index, 200);
  EXPECT_EQ(xm_voices[200].step_int, 1);
  EXPECT_EQ(xm_voices[200].sample, nullptr);
  for (int i = 0; i < XM_NUM_VOICES; ++i) {
    MixVoice expected;
    std::memset(&expected, 0, sizeof(expected));
    expected.index = i;
    expected.step_int = 1;
    ASSERT_EQ(std::memcmp(&xm_voices[i], &expected, sizeof(MixVoice)), 0) << "voice " << i;
  }
}

// ---- the real output ----

// Runs `body` with stderr (fd 2) sent to a file; returns what was written.
template <typename Body>
std::string capture_stderr(Body body) {
  std::string path = ::testing::TempDir() + "portaudio_stderr.txt";
  fflush(stderr);
  int saved = dup(2);
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, 2);
  close(file);
  body();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::vector<uint8_t> bytes = read_file_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// A HOME whose ALSA configuration is `asoundrc` (empty: the system's own).
std::string make_home(const std::string& name, const std::string& asoundrc) {
  std::string home = ::testing::TempDir() + name;
  mkdir(home.c_str(), 0700);
  std::string rc = home + "/.asoundrc";
  FILE* f = std::fopen(rc.c_str(), "w");
  std::fputs(asoundrc.c_str(), f);
  std::fclose(f);
  return home;
}

// Whether the open succeeds depends on the machine (no sound card: it
// fails); either way the audio libraries print nothing.
TEST(PortAudioDevice, OpenAndCloseAreQuietOnStderr) {
  setenv("HOME", make_home("pa_home_plain", "").c_str(), 1);
  int opened = -1;
  std::string noise = capture_stderr([&] {
    opened = audio_device_platform.open(44100);
    audio_device_platform.close();
  });
  EXPECT_EQ(noise, "") << "open returned " << opened;
  if (access("/dev/snd", F_OK) != 0) {
    EXPECT_EQ(opened, 0) << "no /dev/snd, yet the open succeeded";
  }
}

// ALSA's null device consumes frames as fast as asked: enough to see the
// callback loop the ring and count bytes, without a sound card.
TEST(PortAudioDevice, LoopsTheRingAndCountsBytesOnTheNullDevice) {
  setenv("HOME", make_home("pa_home_null", "pcm.!default {\n  type null\n}\n").c_str(), 1);
  int opened = 0;
  std::string noise = capture_stderr([&] { opened = audio_device_platform.open(44100); });
  EXPECT_EQ(noise, "");
  if (!opened) GTEST_SKIP() << "ALSA's null device could not be opened through PortAudio here";

  EXPECT_EQ(audio_device_platform.position_bytes(), 0u);
  std::vector<int16_t> ring(2 * 884 * 4, 0);
  ASSERT_EQ(audio_device_platform.start_loop(ring.data(), static_cast<uint32_t>(ring.size() * 2)), 1);
  uint32_t seen = 0;
  for (int i = 0; i < 200 && seen == 0; ++i) {
    usleep(5000);
    seen = audio_device_platform.position_bytes();
  }
  EXPECT_GT(seen, 0u);
  EXPECT_EQ(seen % 4, 0u);
  audio_device_platform.reset();
  EXPECT_EQ(audio_device_platform.position_bytes(), 0u);
  usleep(20000);
  EXPECT_EQ(audio_device_platform.position_bytes(), 0u);  // stopped: no more counting

  // The device stays open after a reset and loops again.
  ASSERT_EQ(audio_device_platform.start_loop(ring.data(), static_cast<uint32_t>(ring.size() * 2)), 1);
  audio_device_platform.close();
  EXPECT_EQ(audio_device_platform.start_loop(ring.data(), 4), 0);  // closed
}

}  // namespace
