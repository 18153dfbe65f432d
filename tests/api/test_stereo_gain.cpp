// test_stereo_gain.cpp — the stereo separation and the output gain as
// library calls: the setters take values in range of a stopped module only;
// 100 % and 0 dB keep today's bytes; every other setting gives, float for
// float, the arithmetic xm_player.h states (mid and side, then the gain
// factor) on the unshaped mix, with the 16-bit output the saturated
// rounding of it and the float output unclipped; the settings hold through
// seeks and on the device; and a few generated songs per setting against
// their own golden file (tests/golden/stereo_gain_hashes.txt; rewritten
// with XM_UPDATE_GOLDEN=1, review the diff).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "generated_modules.h"
#include "render_support.h"
#include "replay_harness.h"
#include "test_playback_fixture.h"
#include "xm_test_support.h"

#if XM_STEREO_GAIN
#include "mix/mix_output.h"
#endif

using namespace xmplayer;

namespace {

using namespace playback_test;
using namespace render_test;

constexpr int32_t RATE = 44100;

struct Shape {
  int32_t separation;
  float db;
};

// Sets `shape` on a stopped module; true when both setters took it.
bool set_shape(XmModule* module, Shape shape) {
  return xm_set_stereo_separation(module, shape.separation) == 1 && xm_set_gain_db(module, shape.db) == 1;
}

// A full-scale square on a hard-right channel and a quieter saw on a
// left-leaning one: the sides differ, and +12 dB drives the mix past full
// scale.
[[maybe_unused]] xmw::Module loud_module() {
  xmw::Sample square;
  square.sixteen_bit = true;
  for (int i = 0; i < 40; ++i) square.data.push_back(static_cast<int16_t>(i < 20 ? 32767 : -32768));
  square.loop_start = 0;
  square.loop_length = 40;
  square.loop_type = 1;
  square.volume = 64;
  square.panning = 255;
  xmw::Sample saw = looped_saw();
  saw.loop_type = 2;
  saw.volume = 40;
  saw.panning = 60;
  xmw::Module m;
  m.channels = 2;
  m.speed = 6;
  m.bpm = 125;
  m.instruments = {xmw::simple_instrument(square), xmw::simple_instrument(saw)};
  m.patterns.push_back(xmw::parse_pattern(2, 8, R"(
C-4 01 .. ...|E-3 02 .. ...
--- .. .. ...|--- .. .. 443
--- .. .. A04|--- .. .. ...
G-4 01 .. ...|=== .. .. ...
)"));
  m.orders = {0};
  return m;
}

struct Render {
  std::vector<int16_t> pcm;
  std::vector<float> floats;
};

// `frames` frames of the module at RATE with `shape`, once as 16-bit PCM and
// once (loaded again) as floats.
[[maybe_unused]] Render render(const std::vector<uint8_t>& bytes, Shape shape, int32_t frames) {
  Render out;
  for (int pass = 0; pass < 2; ++pass) {
    Loaded m(load_xm_bytes(bytes));
    EXPECT_NE(m.m, nullptr);
    if (!m.m) return {};
    EXPECT_TRUE(set_shape(m.m, shape));
    if (pass == 0) {
      out.pcm = render_pcm(m.m, RATE, frames);
    } else {
      out.floats = render_floats(m.m, RATE, frames);
    }
  }
  return out;
}

[[maybe_unused]] uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// The 16-bit value of a mix value: clamped, nearest, ties to even.
[[maybe_unused]] int16_t pcm_of(float mix) {
  const float clamped = mix > 32767.0f ? 32767.0f : mix < -32768.0f ? -32768.0f : mix;
  return static_cast<int16_t>(std::nearbyint(clamped));
}

TEST(StereoGain, SettersTakeValuesInRangeOfAStoppedModule) {
  install_memory_files();
  EXPECT_EQ(xm_set_stereo_separation(nullptr, 100), 0);
  EXPECT_EQ(xm_set_gain_db(nullptr, 0.0f), 0);
  EXPECT_EQ(xm_get_stereo_separation(nullptr), 100);
  EXPECT_EQ(xm_get_gain_db(nullptr), 0.0f);
  Loaded m(load_xm_module(tune()));
  ASSERT_NE(m.m, nullptr);
  EXPECT_EQ(xm_get_stereo_separation(m.m), XM_STEREO_SEPARATION_DEFAULT);  // every module's after its load
  EXPECT_EQ(xm_get_gain_db(m.m), 0.0f);
  for (int32_t bad : {-1, 201, 1000, INT32_MIN}) EXPECT_EQ(xm_set_stereo_separation(m.m, bad), 0) << bad;
  for (float bad :
       {-40.06f, 20.06f, 1e30f, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
    EXPECT_EQ(xm_set_gain_db(m.m, bad), 0) << bad;
  EXPECT_EQ(xm_get_stereo_separation(m.m), 100);
  EXPECT_EQ(xm_get_gain_db(m.m), 0.0f);
  EXPECT_EQ(xm_set_stereo_separation(m.m, 100), 1);  // the defaults, in every build
  EXPECT_EQ(xm_set_gain_db(m.m, 0.04f), 1);          // rounds to 0.0
  EXPECT_EQ(xm_set_gain_db(m.m, -0.0f), 1);
  EXPECT_EQ(xm_get_gain_db(m.m), 0.0f);
  if (!HAVE_STEREO_GAIN) {
    EXPECT_EQ(xm_set_stereo_separation(m.m, 50), 0);
    EXPECT_EQ(xm_set_gain_db(m.m, 6.0f), 0);
    GTEST_SKIP() << "this build has no stereo separation or gain (XM_STEREO_GAIN off)";
  }
  // The bounds and the rounding to tenths of a dB (halfway away from 0).
  const struct {
    float db, kept;
  } gains[] = {{-40.0f, -40.0f}, {20.0f, 20.0f}, {20.04f, 20.0f}, {-40.04f, -40.0f}, {6.04f, 6.0f},
               {-6.06f, -6.1f},  {0.05f, 0.1f},  {-0.05f, -0.1f}, {3.5f, 3.5f},      {-12.25f, -12.3f}};
  for (const auto& g : gains) {
    EXPECT_EQ(xm_set_gain_db(m.m, g.db), 1) << g.db;
    EXPECT_EQ(xm_get_gain_db(m.m), g.kept) << g.db;
    // What the getter says sets the same again.
    EXPECT_EQ(xm_set_gain_db(m.m, xm_get_gain_db(m.m)), 1);
    EXPECT_EQ(xm_get_gain_db(m.m), g.kept) << g.db;
  }
  for (int32_t percent : {0, 1, 99, 101, 200}) {
    EXPECT_EQ(xm_set_stereo_separation(m.m, percent), 1);
    EXPECT_EQ(xm_get_stereo_separation(m.m), percent);
  }
  // Rendering, and after a seek: refused, whatever the value; the settings stay.
  ASSERT_EQ(xm_set_gain_db(m.m, -3.0f), 1);
  ASSERT_EQ(xm_render_begin(m.m, RATE), 1);
  EXPECT_EQ(xm_set_stereo_separation(m.m, 100), 0);
  EXPECT_EQ(xm_set_gain_db(m.m, 0.0f), 0);
  ASSERT_EQ(xm_seek_frame(m.m, 5000), 1);
  EXPECT_EQ(xm_set_stereo_separation(m.m, 50), 0);
  EXPECT_EQ(xm_set_gain_db(m.m, 1.0f), 0);
  EXPECT_EQ(xm_get_stereo_separation(m.m), 200);
  EXPECT_EQ(xm_get_gain_db(m.m), -3.0f);
  ASSERT_EQ(xm_render_end(m.m), 1);
  EXPECT_EQ(xm_set_stereo_separation(m.m, 100), 1);
  EXPECT_EQ(xm_set_gain_db(m.m, 0.0f), 1);
}

#if XM_STEREO_GAIN
// The written-out factors are 10^(n / 200) to within an ulp of this
// machine's pow, rise with n, and hit the round values exactly.
TEST(StereoGain, GainFactorsAreThePowersOfTenTheyStandFor) {
  for (int32_t n = GAIN_TENTHS_MIN; n <= GAIN_TENTHS_MAX; ++n) {
    const float factor = GAIN_FACTORS[n - GAIN_TENTHS_MIN];
    const float reference = static_cast<float>(std::pow(10.0, n / 200.0));
    EXPECT_LE(std::abs(static_cast<int64_t>(bits(factor)) - static_cast<int64_t>(bits(reference))), 1) << n;
    if (n > GAIN_TENTHS_MIN) {
      EXPECT_LT(GAIN_FACTORS[n - GAIN_TENTHS_MIN - 1], factor) << n;
    }
  }
  EXPECT_EQ(GAIN_FACTORS[0 - GAIN_TENTHS_MIN], 1.0f);
  EXPECT_EQ(GAIN_FACTORS[200 - GAIN_TENTHS_MIN], 10.0f);
  EXPECT_EQ(GAIN_FACTORS[-200 - GAIN_TENTHS_MIN], 0.1f);
  EXPECT_EQ(GAIN_FACTORS[-400 - GAIN_TENTHS_MIN], 0.01f);
}

// Set away and back, or set to them explicitly, 100 % and 0 dB give the
// bytes of a module never touched.
TEST(StereoGain, UnitySettingsKeepTodaysBytes) {
  XM_REQUIRE_STEREO_GAIN();
  install_memory_files();
  const std::vector<uint8_t> bytes = xmw::write_xm(tune());
  const int32_t frames = 8 * BLOCK;
  Loaded plain(load_xm_bytes(bytes));
  ASSERT_NE(plain.m, nullptr);
  const std::vector<int16_t> want = offline(plain.m, frames);
  ASSERT_TRUE(has_sound(want));
  Loaded touched(load_xm_bytes(bytes));
  ASSERT_NE(touched.m, nullptr);
  ASSERT_TRUE(set_shape(touched.m, {30, 7.5f}));
  EXPECT_NE(offline(touched.m, frames), want);
  ASSERT_TRUE(set_shape(touched.m, {100, 0.0f}));
  EXPECT_EQ(offline(touched.m, frames), want);
  EXPECT_EQ(render(bytes, {100, 0.0f}, frames).pcm, want);
}

// Every setting against the stated arithmetic on the unshaped mix (the
// float output times 2^15, exact): the float output bit for bit (no clip),
// the 16-bit output its saturated rounding. 0 % makes both sides equal
// (the mid), 200 % doubles the side, and the loud song at +12 dB saturates
// the 16-bit output while its floats go past full scale.
TEST(StereoGain, OutputIsTheStatedArithmeticOnTheMix) {
  install_memory_files();
  const int32_t frames = 12 * BLOCK;
  const Shape shapes[] = {{0, 0.0f},   {50, 0.0f}, {200, 0.0f},  {100, 6.0f},  {100, -6.0f},
                          {37, -3.5f}, {0, 12.0f}, {200, 12.0f}, {100, 20.0f}, {150, -40.0f}};
  for (const xmw::Module& module : {tune(), loud_module()}) {
    const std::vector<uint8_t> bytes = xmw::write_xm(module);
    const Render plain = render(bytes, {100, 0.0f}, frames);
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(std::to_string(module.channels) + " channels, " + std::to_string(shape.separation) + " %, " +
                   std::to_string(shape.db) + " dB");
      const Render got = render(bytes, shape, frames);
      ASSERT_EQ(got.floats.size(), plain.floats.size());
      const float s = static_cast<float>(shape.separation) / 100.0f;
      const float g = GAIN_FACTORS[static_cast<int32_t>(std::lround(shape.db * 10.0)) - GAIN_TENTHS_MIN];
      int32_t saturated = 0, beyond_full_scale = 0;
      for (size_t k = 0; k < plain.floats.size(); k += 2) {
        const float left = plain.floats[k] * 32768.0f, right = plain.floats[k + 1] * 32768.0f;
        const float mid = (left + right) * 0.5f;
        float l = left, r = right;
        if (shape.separation == 0) {
          l = r = mid;
        } else if (shape.separation != 100) {
          const float side = ((left - right) * 0.5f) * s;
          l = mid + side;
          r = mid - side;
        }
        if (shape.db != 0.0f) {
          l = l * g;
          r = r * g;
        }
        ASSERT_EQ(bits(got.floats[k] * 32768.0f), bits(l)) << "frame " << k / 2 << ", left";
        ASSERT_EQ(bits(got.floats[k + 1] * 32768.0f), bits(r)) << "frame " << k / 2 << ", right";
        ASSERT_EQ(got.pcm[k], pcm_of(l)) << "frame " << k / 2;
        ASSERT_EQ(got.pcm[k + 1], pcm_of(r)) << "frame " << k / 2;
        if (shape.separation == 0) {
          ASSERT_EQ(bits(got.floats[k]), bits(got.floats[k + 1])) << "frame " << k / 2;
        }
        saturated +=
            (got.pcm[k] == 32767 || got.pcm[k] == -32768) + (got.pcm[k + 1] == 32767 || got.pcm[k + 1] == -32768);
        beyond_full_scale += (std::abs(got.floats[k]) > 1.0f) + (std::abs(got.floats[k + 1]) > 1.0f);
      }
      if (module.channels == 2 && shape.db >= 12.0f) {
        EXPECT_GT(saturated, frames / 4);
        EXPECT_GT(beyond_full_scale, frames / 4);
      }
    }
  }
}

#endif  // XM_STEREO_GAIN

// A seek goes on as the straight render with the same settings.
TEST(StereoGain, SeeksKeepTheSettings) {
  XM_REQUIRE_STEREO_GAIN();
  install_memory_files();
  Loaded m(load_xm_module(tune()));
  ASSERT_NE(m.m, nullptr);
  ASSERT_TRUE(set_shape(m.m, {60, -4.5f}));
  const int32_t frames = 10 * BLOCK, from = 3 * BLOCK + 123;
  const std::vector<int16_t> straight = offline(m.m, frames);
  ASSERT_TRUE(has_sound(straight));
  ASSERT_EQ(xm_render_begin(m.m, RATE), 1);
  ASSERT_EQ(xm_seek_frame(m.m, from), 1);
  std::vector<int16_t> pcm(static_cast<size_t>(frames - from) * 2);
  ASSERT_EQ(xm_render(m.m, pcm.data(), frames - from), frames - from);
  EXPECT_EQ(pcm, std::vector<int16_t>(straight.begin() + 2 * from, straight.end()));
}

TEST_F(VirtualDeviceTest, StereoGainIsRefusedWhilePlayingAndPlaysThere) {
  XM_REQUIRE_STEREO_GAIN();
  Loaded m(load_xm_module(tune()));
  Loaded reference(load_xm_module(tune()));
  ASSERT_NE(m.m, nullptr);
  ASSERT_NE(reference.m, nullptr);
  for (XmModule* module : {m.m, reference.m}) ASSERT_TRUE(set_shape(module, {25, 2.5f}));
  const int32_t frames = 6 * BLOCK;
  const std::vector<int16_t> expected = offline(reference.m, frames);
  ASSERT_TRUE(has_sound(expected));
  ASSERT_TRUE(virtual_device_capture_begin(static_cast<size_t>(frames) * 4));
  ASSERT_EQ(xm_play(m.m), 1);
  EXPECT_EQ(xm_set_stereo_separation(m.m, 100), 0);
  EXPECT_EQ(xm_set_gain_db(m.m, 0.0f), 0);
  ASSERT_TRUE(advance(frames));
  EXPECT_EQ(xm_get_stereo_separation(m.m), 25);
  EXPECT_EQ(xm_get_gain_db(m.m), 2.5f);
  ASSERT_GE(virtual_device_capture_size(), static_cast<size_t>(frames) * 4);
  EXPECT_EQ(std::memcmp(virtual_device_capture_data(), expected.data(), static_cast<size_t>(frames) * 4), 0);
  ASSERT_EQ(xm_stop(m.m), 1);
  EXPECT_EQ(xm_set_stereo_separation(m.m, 100), 1);
  EXPECT_EQ(xm_set_gain_db(m.m, 0.0f), 1);
}

// The first `max_seconds` of the module's song (at most one pass) at RATE
// with `shape`, hashed.
std::string shaped_hash(const std::vector<uint8_t>& bytes, Shape shape, int64_t max_seconds) {
  Loaded m(load_xm_bytes(bytes));
  EXPECT_NE(m.m, nullptr);
  if (!m.m) return "";
  EXPECT_TRUE(set_shape(m.m, shape));
  const int64_t frames = std::min<int64_t>(xm_song_frames(m.m, RATE), max_seconds * RATE);
  EXPECT_GT(frames, 0);
  return pcm_hash(render_pcm(m.m, RATE, frames));
}

std::string shape_name(Shape shape) {
  char name[40];
  std::snprintf(name, sizeof name, "sep%d,gain%+.1f", shape.separation, static_cast<double>(shape.db));
  return name;
}

// `computed` against the golden file tests/golden/`file` (rewritten instead
// with XM_UPDATE_GOLDEN=1).
void check_golden(const std::map<std::string, std::string>& computed, const std::string& file) {
  const std::string path = std::string(XM_SOURCE_DIR) + "/tests/golden/" + file;
  if (golden_update_asked()) return rewrite_golden(computed, path, false);
  const std::map<std::string, std::string> golden = read_hash_file(path);
  ASSERT_FALSE(golden.empty()) << "missing " << path << " (run with XM_UPDATE_GOLDEN=1)";
  for (const auto& [name, hash] : computed) {
    auto it = golden.find(name);
    ASSERT_NE(it, golden.end()) << name << " has no reference hash (run with XM_UPDATE_GOLDEN=1)";
    EXPECT_EQ(hash, it->second) << name << ": renders differently";
  }
}

// Generated songs under each setting against their golden file.
TEST(StereoGainRenders, GeneratedSongsMatchTheGoldenFile) {
  XM_REQUIRE_STEREO_GAIN();
  install_memory_files();
  const Shape shapes[] = {{0, 0.0f}, {50, 0.0f}, {200, 0.0f}, {100, 6.0f}, {100, -6.0f}, {150, 12.0f}};
  std::map<std::string, std::string> computed;
  for (uint32_t seed = 0; seed < 32; ++seed) {
    const std::vector<uint8_t> bytes = xmw::write_xm(generated_module(seed));
    for (const Shape& shape : shapes)
      computed["seed" + std::to_string(seed) + "@" + shape_name(shape)] =
          shaped_hash(bytes, shape, GENERATED_MAX_SECONDS);
  }
  check_golden(computed, "stereo_gain_hashes.txt");
}

// The real modules' first ten seconds, two settings each.
TEST(StereoGainRenders, RealSongsMatchTheGoldenFile) {
  XM_REQUIRE_STEREO_GAIN();
  XM_REQUIRE_SHARED_MODULES();
  install_memory_files();
  const Shape shapes[] = {{50, -3.0f}, {200, 9.0f}};
  std::map<std::string, std::string> computed;
  for (const std::string& file : shared_module_files()) {
    const std::vector<uint8_t> bytes = read_file_bytes(shared_module_path(file));
    ASSERT_FALSE(bytes.empty()) << file;
    for (const Shape& shape : shapes) computed[file + "@" + shape_name(shape)] = shaped_hash(bytes, shape, 10);
  }
  check_golden(computed, "stereo_gain_render_hashes.txt");
}

}  // namespace
