// Every frame-loop set the machine has (portable scalar, SSE2, AVX2) must
// give the same bytes: the loops compared directly on random stretches and
// on the PCM conversion's edge values, then whole songs — the generated set
// and every real module at 44100, 22050 and 48000 Hz — rendered through
// each set against the scalar render, reporting the first differing value.
// Sets the CPU lacks are skipped with a message. Also when the choice of
// set is made: at first use, so that a program may still steer it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "generated_modules.h"
#include "mix/mix_loops.h"
#if XM_INTERPOLATIONS
#include "mix/mix_taps.h"
#endif
#include "test_mixer_fixture.h"
#include "xm_test_support.h"

using namespace xmplayer;

namespace {

// Restores the frame loops in use at the end of a test.
struct PathGuard {
  int saved = mix_current_path();
  ~PathGuard() { mix_set_path(saved); }
};

std::vector<int> other_paths() {
  std::vector<int> paths;
  for (int p = MIX_PATH_SCALAR + 1; p < MIX_PATH_COUNT; ++p) {
    if (mix_path_supported(p)) {
      paths.push_back(p);
    } else {
      std::cout << "this build or machine lacks the " << mix_path_name(p) << " loops: not compared\n";
    }
  }
  return paths;
}

uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

struct Lcg {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  }
};

TEST(MixPaths, LoopsAgreeOnRandomStretches) {
  Lcg r{12345};
  std::vector<int16_t> data(4096);
  for (auto& v : data) v = static_cast<int16_t>(r.next());
  data[0] = -32768;
  data[1] = 32767;
  for (int path : other_paths()) {
    const MixLoops* loops = path == MIX_PATH_SSE2 ? mix_loops_sse2() : mix_loops_avx2();
    for (int trial = 0; trial < 2000; ++trial) {
      const int32_t count = static_cast<int32_t>(r.next() % 70);
      // Steps from a tiny fraction to several values per frame, both ways.
      const uint64_t step = (uint64_t{r.next() % 6} << 32) | r.next();
      const bool backward = (trial & 1) != 0;
      const uint64_t span = uint64_t{static_cast<uint32_t>(count)} * step;
      const uint64_t lowest = 0, highest = uint64_t{4094} << 32;
      if (span >= highest) continue;
      uint64_t pos = lowest + ((uint64_t{r.next()} << 32 | r.next()) % (highest - span));
      if (backward) pos += span;
      const uint64_t delta = backward ? uint64_t{0} - step : step;
      const float level_right = (trial % 7 == 0) ? 0.0f : static_cast<float>(r.next() % 256) * 0.0039215f;
      const float level_left = (trial % 5 == 0) ? -0.0f : static_cast<float>(r.next() % 256) * 0.0039215f;
      std::vector<float> levels(2 * static_cast<size_t>(count) + 2);
      for (auto& l : levels) l = static_cast<float>(static_cast<int32_t>(r.next() % 512) - 256) * 0.00390625f;

      std::vector<float> base(2 * static_cast<size_t>(count) + 2);
      for (auto& f : base) f = static_cast<float>(static_cast<int32_t>(r.next() % 200001) - 100000) * 0.37f;
      std::vector<float> want = base, got = base;
      EXPECT_EQ(mix_loops_scalar.fixed(data.data(), pos, delta, want.data(), count, level_right, level_left),
                loops->fixed(data.data(), pos, delta, got.data(), count, level_right, level_left));
      for (size_t k = 0; k < want.size(); ++k)
        ASSERT_EQ(bits(want[k]), bits(got[k])) << mix_path_name(path) << " fixed, trial " << trial << ", value " << k;
      want = base;
      got = base;
      EXPECT_EQ(mix_loops_scalar.levels(data.data(), pos, delta, want.data(), count, levels.data()),
                loops->levels(data.data(), pos, delta, got.data(), count, levels.data()));
      for (size_t k = 0; k < want.size(); ++k)
        ASSERT_EQ(bits(want[k]), bits(got[k])) << mix_path_name(path) << " levels, trial " << trial << ", value " << k;
    }
  }
}

#if XM_INTERPOLATIONS
// The nearest, cubic and sinc loops of every path against the portable
// ones, frame for frame, on random samples (lengths from 1 value, so that
// kernels cross both ends of short loops), loops of each kind, passes
// before and after the first loop, steps from a tiny fraction to several
// values per frame, both ways; calls start near the pass's edges as often
// as not.
// The sample's memory is its length + 8 values, as the loader allocates.
TEST(MixPaths, TapLoopsAgreeOnRandomStretchesAcrossLoopEdges) {
  Lcg r{2718};
  const Interpolation modes[] = {Interpolation::NEAREST, Interpolation::CUBIC, Interpolation::SINC};
  const char* const names[] = {"nearest", "cubic", "sinc"};
  for (int path : other_paths()) {
    const MixLoops& linear = path == MIX_PATH_SSE2 ? *mix_loops_sse2() : *mix_loops_avx2();
    for (int m = 0; m < 3; ++m) {
      const Interpolation mode = modes[m];
      const TapLoops& want_loops = *tap_loops(mode, mix_loops_scalar);
      const TapLoops& got_loops = *tap_loops(mode, linear);
      ASSERT_NE(&want_loops, &got_loops) << mix_path_name(path) << ": the path's own loops";
      for (int trial = 0; trial < 3000; ++trial) {
        const uint32_t length = 1 + (trial % 3 == 0 ? r.next() % 12 : r.next() % 400);
        std::vector<int16_t> memory(length + 8, 0);
        for (uint32_t k = 0; k < length; ++k) memory[k] = static_cast<int16_t>(r.next());
        if (trial % 11 == 0) std::fill(memory.begin(), memory.begin() + length, int16_t{-32768});
        Sample sample{};
        sample.data = memory.data();
        sample.length = length;
        const uint8_t kinds[] = {LOOP_NONE, LOOP_FORWARD, LOOP_PINGPONG};
        sample.loop_mode = kinds[r.next() % 3];
        sample.loop_start = sample.loop_mode == LOOP_NONE ? 0 : r.next() % length;
        sample.loop_length = sample.loop_mode == LOOP_NONE ? length : 1 + r.next() % (length - sample.loop_start);
        const uint32_t end = sample.loop_start + sample.loop_length;
        if (sample.loop_mode != LOOP_NONE)
          memory[end] = sample.loop_mode == LOOP_FORWARD ? memory[sample.loop_start] : memory[end - 1];
        // A backward pass (ping-pong only) has always looped.
        const bool backward = sample.loop_mode == LOOP_PINGPONG && r.next() % 2 == 0;
        const bool looped = backward || (sample.loop_mode != LOOP_NONE && r.next() % 2 == 0);
        const uint64_t low = uint64_t{looped ? sample.loop_start : 0} << 32;
        const uint64_t high = uint64_t{sample.loop_mode == LOOP_NONE ? length : end} << 32;
        const uint64_t step = (trial % 4 == 0 ? uint64_t{r.next() % 6} << 32 : 0) | r.next();
        const int32_t count = static_cast<int32_t>(r.next() % 70);
        const uint64_t span = uint64_t{static_cast<uint32_t>(count > 0 ? count - 1 : 0)} * step;
        if (span >= high - low) continue;
        const uint64_t room = high - low - span;  // first frames that keep the call in the pass
        uint64_t first = (uint64_t{r.next()} << 32 | r.next()) % room;
        if (trial % 2 == 0) first = r.next() % 2 ? first % (uint64_t{4} << 32) : room - 1 - first % (uint64_t{4} << 32);
        first = first < room ? first : room - 1;
        const uint64_t pos = backward ? low + first + span : low + first;
        const uint64_t delta = backward ? uint64_t{0} - step : step;
        const TapSource source = tap_source(&sample, looped);

        std::vector<float> levels(2 * static_cast<size_t>(count) + 2);
        for (auto& l : levels) l = static_cast<float>(static_cast<int32_t>(r.next() % 512) - 256) * 0.00390625f;
        std::vector<float> base(2 * static_cast<size_t>(count) + 2);
        for (auto& f : base) f = static_cast<float>(static_cast<int32_t>(r.next() % 200001) - 100000) * 0.37f;
        const float level_right = static_cast<float>(r.next() % 256) * 0.0039215f;
        const float level_left = trial % 5 == 0 ? -0.0f : static_cast<float>(r.next() % 256) * 0.0039215f;
        const std::string what =
            std::string(mix_path_name(path)) + " " + names[m] + ", trial " + std::to_string(trial) + ", value ";
        std::vector<float> want = base, got = base;
        EXPECT_EQ(want_loops.fixed(source, pos, delta, want.data(), count, level_right, level_left),
                  got_loops.fixed(source, pos, delta, got.data(), count, level_right, level_left));
        for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(bits(want[k]), bits(got[k])) << "fixed, " << what << k;
        want = base;
        got = base;
        EXPECT_EQ(want_loops.levels(source, pos, delta, want.data(), count, levels.data()),
                  got_loops.levels(source, pos, delta, got.data(), count, levels.data()));
        for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(bits(want[k]), bits(got[k])) << "levels, " << what << k;
      }
    }
  }
}
#endif

TEST(MixPaths, PcmConversionAgreesOnEdgeValues) {
  std::vector<float> floats = {0.0f,
                               -0.0f,
                               0.5f,
                               1.5f,
                               2.5f,
                               -0.5f,
                               -1.5f,
                               -2.5f,
                               32766.5f,
                               32767.0f,
                               32767.5f,
                               32768.0f,
                               -32767.5f,
                               -32768.5f,
                               1e9f,
                               -1e9f,
                               1e-40f,
                               -1e-40f,
                               0.49999997f,
                               100.25f,
                               -100.75f,
                               65535.0f,
                               -65536.0f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity()};
  Lcg r{99};
  while (floats.size() < 1003)
    floats.push_back(static_cast<float>(static_cast<int32_t>(r.next() % 140001) - 70000) * 0.5f);
  for (int path : other_paths()) {
    const MixLoops* loops = path == MIX_PATH_SSE2 ? mix_loops_sse2() : mix_loops_avx2();
    for (size_t offset = 0; offset < 9; ++offset) {  // every alignment and tail length
      const int64_t count = static_cast<int64_t>(floats.size() - offset);
      std::vector<int16_t> want(floats.size()), got(floats.size());
      mix_loops_scalar.pcm16(want.data(), floats.data() + offset, count);
      loops->pcm16(got.data(), floats.data() + offset, count);
      for (int64_t k = 0; k < count; ++k)
        ASSERT_EQ(want[k], got[k]) << mix_path_name(path) << ": " << floats[offset + k];
    }
  }
}

// A silent voice on a forward loop takes its position in one step; the same
// voice with a ramp level of 1/256 (still no ramp, but an odd frame that
// sounds) walks the passes one by one. Their positions must agree after
// every call: loops of 1, 2 and 37 values, starting before the loop, inside
// it and beyond its end, with steps from a small fraction to several loops.
TEST(MixPaths, SilentForwardLoopsStepLikeTheirPasses) {
  xm_set_geometry(44100);
  struct Case {
    uint32_t loop_start, loop_length;
    int32_t position;
    int32_t step_int;
    uint32_t step_frac;
  };
  const Case cases[] = {{0, 1, 0, 0, 0x10000000u},    {3, 1, 0, 1, 0},
                        {3, 1, 9, 2, 0x80000000u},    {5, 2, 1, 0, 0xC0000000u},
                        {5, 2, 6, 3, 0x12345678u},    {10, 37, 0, 0, 0x01000000u},
                        {10, 37, 20, 1, 0x9E3779B9u}, {10, 37, 60, 0, 0x7FFFFFFFu},
                        {10, 37, 12, 80, 0x00000001u}};
  std::vector<float> out(2 * 1000, 0.0f);
  for (const Case& c : cases) {
    TestSample sample(index_values(c.loop_start + c.loop_length + 40), LOOP_FORWARD, c.loop_start, c.loop_length);
    Voice fast = settled_voice(&sample.sample, 0, 0, c.step_int, c.step_frac, c.position);
    Voice walked = fast;
    walked.ramp_level_right = 1;
    for (int32_t call : {1, 2, 7, 64, 883, 999, 3, 500}) {
      mix_voice(&fast, out.data(), call);
      mix_voice(&walked, out.data(), call);
      ASSERT_EQ(fast.position, walked.position) << "loop " << c.loop_start << "+" << c.loop_length << ", call " << call;
      ASSERT_EQ(fast.position_frac, walked.position_frac);
      ASSERT_EQ(fast.sample, walked.sample);
      ASSERT_EQ(fast.direction, walked.direction);
      ASSERT_EQ(fast.ramp_remaining, walked.ramp_remaining);
      ASSERT_EQ(fast.ramp_target_right, walked.ramp_target_right);
      ASSERT_EQ(fast.ramp_step_right, walked.ramp_step_right);
    }
  }
}

// Renders `frames` frames of the module, freshly loaded from `bytes`, through
// `path` in `interpolation`. Fresh, because a render keeps what the
// set-finetune effect wrote into the samples, and the next render starts
// from that.
std::vector<int16_t> render(const std::vector<uint8_t>& bytes, int32_t rate, int64_t frames, int path, int32_t reading,
                            int32_t interpolation) {
  EXPECT_EQ(mix_set_path(path), 1);
  Loaded loaded(load_xm_bytes(bytes));
  XmModule* module = loaded.m;
  EXPECT_NE(module, nullptr);
  if (module == nullptr) return {};
  EXPECT_EQ(xm_set_reading(module, reading), 1);
  if (interpolation != XM_INTERPOLATION_LINEAR) {
    EXPECT_EQ(xm_set_interpolation(module, interpolation), 1);
  }
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  EXPECT_EQ(xm_render_begin(module, rate), 1);
  EXPECT_EQ(xm_render(module, pcm.data(), static_cast<int32_t>(frames)), frames);
  xm_render_end(module);
  return pcm;
}

// Empty when equal, else where the first value differs.
std::string first_difference(const std::vector<int16_t>& want, const std::vector<int16_t>& got, int32_t rate) {
  for (size_t k = 0; k < want.size(); ++k) {
    if (want[k] != got[k]) {
      return "frame " + std::to_string(k / 2) + " (" + std::to_string(static_cast<double>(k / 2) / rate) +
             " s), value " + std::to_string(k % 2) + ": " + std::to_string(want[k]) + " vs " + std::to_string(got[k]);
    }
  }
  return "";
}

// The module's song (at most `max_seconds`) at `rate` in `reading` and
// `interpolation` through every path.
void compare_paths(const std::vector<uint8_t>& bytes, const std::string& name, int32_t rate, int64_t max_seconds,
                   int32_t reading = XM_READING_STANDARD, int32_t interpolation = XM_INTERPOLATION_LINEAR) {
  int64_t frames;
  {
    Loaded module(load_xm_bytes(bytes));
    ASSERT_NE(module.m, nullptr) << name;
    ASSERT_EQ(xm_set_reading(module.m, reading), 1);
    frames = std::min<int64_t>(xm_song_frames(module.m, rate), max_seconds * rate);
  }
  const std::vector<int16_t> want = render(bytes, rate, frames, MIX_PATH_SCALAR, reading, interpolation);
  for (int path = MIX_PATH_SCALAR + 1; path < MIX_PATH_COUNT; ++path) {
    if (!mix_path_supported(path)) continue;
    const std::string diff = first_difference(want, render(bytes, rate, frames, path, reading, interpolation), rate);
    EXPECT_EQ(diff, "") << name << " at " << rate << " Hz through " << mix_path_name(path)
                        << (reading == XM_READING_FT2 ? " in the FT2 reading" : "") << ", interpolation "
                        << interpolation;
  }
}

TEST(MixPaths, GeneratedSongsRenderTheSameOnEveryPath) {
  PathGuard guard;
  other_paths();
  for (uint32_t seed = 0; seed < GENERATED_MODULE_COUNT; ++seed) {
    const std::vector<uint8_t> bytes = xmw::write_xm(generated_module(seed));
    for (int32_t rate : {48000, 8000})
      compare_paths(bytes, "seed " + std::to_string(seed), rate, GENERATED_MAX_SECONDS);
  }
}

// The cubic and sinc loops of every path on whole songs: every second
// generated one (the golden renders take every eighth through each path)
// at 48000 Hz (steps mostly below a value a frame) and at 8000 Hz (many
// above), through loop turns, ramps and note cuts.
TEST(MixPaths, GeneratedSongsRenderTheSameOnEveryPathInEachInterpolation) {
#if !XM_INTERPOLATIONS
  GTEST_SKIP() << "this build has only the linear interpolation (XM_INTERPOLATIONS off)";
#endif
  PathGuard guard;
  other_paths();
  for (uint32_t seed = 0; seed < GENERATED_MODULE_COUNT; seed += 2) {
    const std::vector<uint8_t> bytes = xmw::write_xm(generated_module(seed));
    for (int32_t mode : {XM_INTERPOLATION_CUBIC, XM_INTERPOLATION_SINC})
      for (int32_t rate : {48000, 8000})
        compare_paths(bytes, "seed " + std::to_string(seed), rate, GENERATED_MAX_SECONDS, XM_READING_STANDARD, mode);
  }
}

TEST(MixPaths, RealSongsRenderTheSameOnEveryPath) {
  XM_REQUIRE_SHARED_MODULES();
  PathGuard guard;
  other_paths();
  install_memory_files();
  for (const std::string& file : shared_module_files()) {
    const std::vector<uint8_t> bytes = read_file_bytes(shared_module_path(file));
    ASSERT_FALSE(bytes.empty()) << file;
    for (int32_t rate : {44100, 22050, 48000}) compare_paths(bytes, file, rate, XM_SONG_MAX_SECONDS);
  }
}

// The FT2 reading hands the mixer its own gains and steps (its pan law, its
// pitch rules): every path mixes them alike too.
TEST(MixPaths, SongsInTheFt2ReadingRenderTheSameOnEveryPath) {
  PathGuard guard;
  other_paths();
  for (uint32_t seed = 0; seed < GENERATED_MODULE_COUNT; ++seed) {
    const std::vector<uint8_t> bytes = xmw::write_xm(generated_module(seed));
    compare_paths(bytes, "seed " + std::to_string(seed), 48000, GENERATED_MAX_SECONDS, XM_READING_FT2);
  }
  if (!shared_modules_available()) {
    std::cout << "real modules not found in " << shared_modules_dir() << ": only the generated songs are checked\n";
    return;
  }
  install_memory_files();
  for (const std::string& file : shared_module_files()) {
    const std::vector<uint8_t> bytes = read_file_bytes(shared_module_path(file));
    ASSERT_FALSE(bytes.empty()) << file;
    compare_paths(bytes, file, 44100, 60, XM_READING_FT2);  // the first minute of each
  }
}

// The stereo separation and the gain shape the mixed block before the
// 16-bit conversion, whose saturation every path then meets: shaped songs
// (every fourth generated one, the real modules' first 20 s) render alike
// through every path.
std::vector<int16_t> render_shaped(const std::vector<uint8_t>& bytes, int32_t rate, int64_t frames, int path,
                                   int32_t separation, float db) {
  EXPECT_EQ(mix_set_path(path), 1);
  Loaded loaded(load_xm_bytes(bytes));
  if (loaded.m == nullptr) return {};
  EXPECT_EQ(xm_set_stereo_separation(loaded.m, separation), 1);
  EXPECT_EQ(xm_set_gain_db(loaded.m, db), 1);
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  EXPECT_EQ(xm_render_begin(loaded.m, rate), 1);
  EXPECT_EQ(xm_render(loaded.m, pcm.data(), static_cast<int32_t>(frames)), frames);
  return pcm;
}

void compare_shaped(const std::vector<uint8_t>& bytes, const std::string& name, int32_t rate, int64_t max_seconds) {
  int64_t frames;
  {
    Loaded module(load_xm_bytes(bytes));
    ASSERT_NE(module.m, nullptr) << name;
    frames = std::min<int64_t>(xm_song_frames(module.m, rate), max_seconds * rate);
  }
  const struct {
    int32_t separation;
    float db;
  } shapes[] = {{0, -6.0f}, {170, 14.0f}};
  for (const auto& shape : shapes) {
    const std::vector<int16_t> want = render_shaped(bytes, rate, frames, MIX_PATH_SCALAR, shape.separation, shape.db);
    for (int path = MIX_PATH_SCALAR + 1; path < MIX_PATH_COUNT; ++path) {
      if (!mix_path_supported(path)) continue;
      const std::string diff =
          first_difference(want, render_shaped(bytes, rate, frames, path, shape.separation, shape.db), rate);
      EXPECT_EQ(diff, "") << name << " at " << rate << " Hz through " << mix_path_name(path) << ", " << shape.separation
                          << " %, " << shape.db << " dB";
    }
  }
}

TEST(MixPaths, SongsWithStereoSeparationAndGainRenderTheSameOnEveryPath) {
#if !XM_STEREO_GAIN
  GTEST_SKIP() << "this build has no stereo separation or gain (XM_STEREO_GAIN off)";
#endif
  PathGuard guard;
  other_paths();
  for (uint32_t seed = 0; seed < GENERATED_MODULE_COUNT; seed += 4)
    compare_shaped(xmw::write_xm(generated_module(seed)), "seed " + std::to_string(seed), 48000, GENERATED_MAX_SECONDS);
  if (!shared_modules_available()) {
    std::cout << "real modules not found in " << shared_modules_dir() << ": only the generated songs are checked\n";
    return;
  }
  install_memory_files();
  for (const std::string& file : shared_module_files())
    compare_shaped(read_file_bytes(shared_module_path(file)), file, 44100, 20);
}

void set_environment(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

// The set is chosen on first use, not before main: nothing has chosen it
// when the test starts (death tests run before the others), XM_MIX_PATH set
// by the program itself before it mixes is honoured (an unknown or
// unsupported name leaves the widest set), and a mix_set_path made before
// the first use stands against it. Each case in a child process (the exit
// code is the path in use).
TEST(MixPathsDeathTest, ChosenAtFirstUseFromTheEnvironment) {
  ASSERT_EQ(mix_loops_detail::active.load(), nullptr) << "the loops were chosen before the first mix call";
  int widest = MIX_PATH_SCALAR;
  for (int p = MIX_PATH_COUNT - 1; p > MIX_PATH_SCALAR && widest == MIX_PATH_SCALAR; --p)
    if (mix_path_supported(p)) widest = p;
  const struct {
    const char* wanted;
    int set_first;  // a mix_set_path before the first use, or -1
    int expected;
  } cases[] = {
      {"scalar", -1, MIX_PATH_SCALAR},
      {"sse2", -1, mix_path_supported(MIX_PATH_SSE2) ? MIX_PATH_SSE2 : widest},
      {"avx2", -1, mix_path_supported(MIX_PATH_AVX2) ? MIX_PATH_AVX2 : widest},
      {"neon", -1, widest},
      {"scalar", widest, widest},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          set_environment("XM_MIX_PATH", c.wanted);
          if (c.set_first >= 0) mix_set_path(c.set_first);
          // The path reported and the loops mixing with are the same set.
          const int path = mix_current_path();
          const MixLoops* expected = path == MIX_PATH_SCALAR ? &mix_loops_scalar
                                     : path == MIX_PATH_SSE2 ? mix_loops_sse2()
                                                             : mix_loops_avx2();
          std::exit(&mix_loops() == expected ? path : 100);
        },
        ::testing::ExitedWithCode(c.expected), "")
        << c.wanted << ", set first " << c.set_first;
  }
}

}  // namespace
