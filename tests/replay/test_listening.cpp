// test_listening.cpp — what the player's output does where FastTracker-style
// players (heard side by side on the real modules) sound different, and
// where this player's behaviour is deliberate: effect K releases at tick 0
// whatever its parameter; a released note without a volume envelope stays
// silent even with a volume in the key-off cell, and an envelope of a
// single point counts as none; vibrato lowers the pitch first with linear
// periods and raises it first with Amiga periods; tremolo and Rxy do nothing
// at tick 0. Panning follows the trackers' bar: 0 is hard left (the first
// value of a frame), 255 hard right (the second). Each case renders a small module through the replayer and the
// mixer and measures the sound tick by tick, so a well-meant change towards
// another player's habits shows up here.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "song/records.h"
#include "mix/mix_voice.h"
#include "replay_harness.h"

using namespace xmplayer;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A sine of 32 values per cycle, looped over 8 cycles: C-5 plays it at
// 16726 Hz, a tone of 522.7 Hz.
xmw::Instrument sine_instrument() {
  xmw::Sample s;
  s.sixteen_bit = true;
  s.data.resize(256);
  for (int i = 0; i < 256; ++i) {
    s.data[i] = static_cast<int16_t>(std::lround(20000.0 * std::sin(2.0 * kPi * i / 32.0)));
  }
  s.loop_start = 0;
  s.loop_length = 256;
  s.loop_type = 1;  // forward
  return xmw::simple_instrument(s);
}

struct TickSound {
  double rms;  // both outputs, after the first 200 frames (past the gain ramp)
  double hz;   // tone frequency from the upward zero crossings of the same frames
};

// Runs `ticks` ticks and mixes each tick's frames, as the block renderer
// does between two calls of the tick handler.
std::vector<TickSound> render_ticks(ReplayHarness& h, int ticks) {
  std::vector<TickSound> out;
  std::vector<float> frames;
  for (int t = 0; t < ticks; ++t) {
    h.tick();
    const int32_t count = h.module()->clock.frames_per_tick;
    frames.assign(2 * static_cast<size_t>(count), 0.0f);
    mix_voices(h.module()->voices, nullptr, frames.data(), count, h.module()->geometry,
               mixed_voices(h.module()->song->num_channels));
    double sum = 0.0;
    int crossings = 0;
    double first = -1.0, last = -1.0;
    double previous = 0.0;
    for (int32_t k = 200; k < count; ++k) {
      const double x = frames[2 * k] + frames[2 * k + 1];
      sum += x * x / 2.0;
      if (k > 200 && previous < 0.0 && x >= 0.0) {
        const double at = k - 1 + previous / (previous - x);  // interpolated crossing
        if (first < 0.0) first = at;
        last = at;
        ++crossings;
      }
      previous = x;
    }
    const double hz = crossings >= 2 ? (crossings - 1) / (last - first) * 44100.0 : 0.0;
    out.push_back({std::sqrt(sum / (count - 200)), hz});
  }
  return out;
}

struct ReleaseCase {
  const char* what;
  const char* pattern;
  bool one_point_envelope;
};

TEST(Listening, ReleasedNotesFallSilentFromTheReleaseRow) {
  const ReleaseCase cases[] = {
      // Other players release at tick 4 here.
      {"K04 releases at tick 0", "C-5 01 .. ...\n--- .. .. K04", false},
      // Other players let the volume column revive the note.
      {"a volume in the key-off cell does not bring it back", "C-5 01 .. ...\n=== .. 30 ...", false},
      // The loader switches such an envelope off; other players hold its value.
      {"an envelope of one point is no envelope", "C-5 01 .. ...\n=== .. .. ...", true},
  };
  for (const ReleaseCase& c : cases) {
    xmw::Instrument ins = sine_instrument();
    if (c.one_point_envelope) {
      ins.volume_env.points = {{0, 64}};
      ins.volume_env.flags = ENV_ON;
    }
    ReplayHarness h(test_module(1, {c.pattern}, 16, {ins}));
    ASSERT_TRUE(h.ok()) << c.what;
    const std::vector<TickSound> sound = render_ticks(h, 12);
    for (int t = 1; t < 6; ++t) EXPECT_GT(sound[t].rms, 2000.0) << c.what << ", tick " << t;
    // Row 1: the 128-frame fade ends within tick 0; nothing is left after it.
    for (int t = 7; t < 12; ++t) EXPECT_EQ(sound[t].rms, 0.0) << c.what << ", tick " << t;
  }
}

TEST(Listening, VibratoLowersThePitchFirstWithLinearPeriodsAndRaisesItWithAmiga) {
  // Speed 4, depth 8: tick 2 plays vibrato position 4, a swing of 24 period
  // units (a third of a semitone in linear periods).
  for (const bool linear : {true, false}) {
    xmw::Module m = test_module(1, {"C-5 01 .. 448"}, 16, {sine_instrument()});
    m.flags = linear ? 1 : 0;
    ReplayHarness h(m);
    ASSERT_TRUE(h.ok());
    const std::vector<TickSound> sound = render_ticks(h, 3);
    EXPECT_NEAR(sound[0].hz, 522.7, 0.5) << (linear ? "linear" : "Amiga");
    if (linear) {
      EXPECT_NEAR(sound[2].hz, 511.5, 0.5);  // period 3840 + 24
    } else {
      EXPECT_NEAR(sound[2].hz, 537.8, 0.5);  // period 856 - 24
    }
  }
}

TEST(Listening, TremoloAndMultiRetrigRestAtTickZero) {
  {
    // Tremolo: the offset of row 0's last tick is not carried into tick 0 of
    // a row that goes on with the tremolo; the volume is back at 32 there.
    ReplayHarness h(test_module(1, {"C-5 01 30 748\n--- .. .. 700"}, 16, {sine_instrument()}));
    ASSERT_TRUE(h.ok());
    const std::vector<TickSound> sound = render_ticks(h, 8);
    EXPECT_GT(sound[5].rms, sound[0].rms * 1.3);
    EXPECT_NEAR(sound[6].rms, sound[0].rms, sound[0].rms * 0.01);
    EXPECT_GT(sound[7].rms, sound[6].rms * 1.3);
  }
  {
    // Rxy with interval 1 retriggers on ticks 1..5 only: tick 0 of the next
    // R row neither restarts the note nor lowers its volume.
    ReplayHarness h(test_module(1, {"C-5 01 .. R21\n--- .. .. R00"}, 16, {sine_instrument()}));
    ASSERT_TRUE(h.ok());
    h.tick(6);
    EXPECT_EQ(h.channel(0).volume, 64 - 5 * 2);
    const Voice* before = h.channel(0).voice;
    h.tick();  // row 1, tick 0
    EXPECT_EQ(h.channel(0).volume, 64 - 5 * 2);
    EXPECT_EQ(h.channel(0).update_flags & TRIGGER, 0);
    EXPECT_EQ(h.channel(0).voice, before);
    h.tick();
    EXPECT_EQ(h.channel(0).volume, 64 - 6 * 2);
    EXPECT_NE(h.channel(0).update_flags & TRIGGER, 0);
  }
}

TEST(Listening, PanningRunsFromLeftAtZeroToRightAt255) {
  // 8xx on the first row; the sine plays at volume 64. The gain ramp starts
  // from nothing, so the far side stays exactly 0 on every frame.
  const struct {
    const char* cell;
    bool left_silent, right_silent;
  } cases[] = {{"C-5 01 .. 8FF", true, false}, {"C-5 01 .. 800", false, true}, {"C-5 01 .. 880", false, false}};
  for (const auto& c : cases) {
    ReplayHarness h(test_module(1, {c.cell}, 16, {sine_instrument()}));
    ASSERT_TRUE(h.ok()) << c.cell;
    h.tick();
    const int32_t count = h.module()->clock.frames_per_tick;
    std::vector<float> frames(2 * static_cast<size_t>(count), 0.0f);
    mix_voices(h.module()->voices, nullptr, frames.data(), count, h.module()->geometry,
               mixed_voices(h.module()->song->num_channels));
    double left = 0.0, right = 0.0;
    for (int32_t k = 0; k < count; ++k) {
      left += std::fabs(frames[2 * k]);
      right += std::fabs(frames[2 * k + 1]);
    }
    EXPECT_EQ(left == 0.0, c.left_silent) << c.cell << ": left sum " << left;
    EXPECT_EQ(right == 0.0, c.right_silent) << c.cell << ": right sum " << right;
  }
}

}  // namespace
