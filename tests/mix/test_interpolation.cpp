// test_interpolation.cpp — the interpolations beside the linear one
// (xm_set_interpolation): how well each rejects what is not the played tone,
// that loops and sample ends read the neighbours the voice plays (a looped
// sample renders exactly as the same waveform unrolled), and the setter's
// rules (a stopped module only, known modes, linear after the load).
//
// The quality figure: a looped pure sine (8 values a cycle, and 64 values a
// cycle for a low note) played alone at notes whose steps run from 0.04 to
// above 5 values per output frame, rendered as floats at 48000 Hz. The
// tone's frequency in the output is known exactly from the voice's step
// (step / cycle cycles per frame, folded by the sampling itself); a least-
// squares fit of a sine and cosine at that frequency over 32768 frames
// gives the tone's energy, and everything else (images, aliases, DC) is
// the rest of the signal's energy. Reported as dB of rejection per note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "render_support.h"
#include "replay/player.h"
#include "xm_test_support.h"

using namespace xmplayer;
using namespace render_test;

namespace {

constexpr int32_t RATE = 48000;
const int32_t MODES[] = {XM_INTERPOLATION_NEAREST, XM_INTERPOLATION_LINEAR, XM_INTERPOLATION_CUBIC,
                         XM_INTERPOLATION_SINC};
const char* const MODE_NAMES[] = {"nearest", "linear", "cubic", "sinc"};

std::vector<int16_t> sine(uint32_t length, uint32_t cycle, double amplitude) {
  std::vector<int16_t> v(length);
  for (uint32_t k = 0; k < length; ++k)
    v[k] = static_cast<int16_t>(std::lround(amplitude * std::sin(6.283185307179586 * (k % cycle) / cycle)));
  return v;
}

// One channel playing `sample` at `note` from the first row, for 64 rows.
xmw::Module one_note(const xmw::Sample& sample, const char* note) {
  xmw::Module m;
  m.channels = 1;
  m.instruments = {xmw::simple_instrument(sample)};
  m.patterns.push_back(xmw::parse_pattern(1, 64, std::string(note) + " 01 .. ...\n"));
  m.orders = {0};
  return m;
}

xmw::Sample looped_sine(uint32_t cycle, int8_t relative_note = 0) {
  xmw::Sample s;
  s.sixteen_bit = true;
  s.data = sine(16 * cycle, cycle, 24000.0);
  s.loop_type = 1;
  s.loop_start = 0;
  s.loop_length = 16 * cycle;
  s.relative_note = relative_note;
  return s;
}

// The left channel of `frames` frames after `skip`, and the step of the
// voice that played them (values per frame).
std::vector<double> render_left(XmModule* m, int32_t mode, int32_t skip, int32_t frames, double* step = nullptr) {
  EXPECT_EQ(xm_set_interpolation(m, mode), 1);
  const std::vector<float> out = render_floats(m, RATE, skip + frames, [step](XmModule* played) {
    if (step == nullptr) return;
    *step = 0;
    for (const Voice& v : played->voices)
      if (v.sample != nullptr) *step = v.step_int + v.step_frac / 4294967296.0;
  });
  std::vector<double> left(static_cast<size_t>(frames));
  for (int32_t k = 0; k < frames; ++k) left[static_cast<size_t>(k)] = out[2 * static_cast<size_t>(skip + k)];
  return left;
}

// dB of the fitted tone at `cycles_per_frame` over the rest of x's energy.
double rejection_db(const std::vector<double>& x, double cycles_per_frame) {
  const double w = 6.283185307179586 * cycles_per_frame;
  double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0, total = 0;
  for (size_t n = 0; n < x.size(); ++n) {
    const double c = std::cos(w * static_cast<double>(n)), s = std::sin(w * static_cast<double>(n));
    cc += c * c;
    ss += s * s;
    cs += c * s;
    xc += x[n] * c;
    xs += x[n] * s;
    total += x[n] * x[n];
  }
  const double det = cc * ss - cs * cs;
  const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
  const double tone = a * xc + b * xs;  // the fitted sinusoid's energy
  return 10.0 * std::log10(tone / std::max(total - tone, 1e-30));
}

struct Note {
  const char* note;
  uint32_t cycle;
  int8_t relative;
};
// Steps of about 0.04 (C-2, 64 values a cycle) up to 5.2 (B-7 an octave up:
// a tone of 31 kHz, folded to 17 kHz).
const Note NOTES[] = {{"C-2", 64, 0}, {"C-4", 8, 0}, {"C-5", 8, 0}, {"F#5", 8, 0},
                      {"C-6", 8, 0},  {"C-7", 8, 0}, {"B-7", 8, 0}, {"B-7", 8, 12}};

TEST(Interpolation, EachModeRejectsMoreOfWhatIsNotTheTone) {
  XM_REQUIRE_INTERPOLATIONS();
  double mean[4] = {};
  std::printf("rejection, dB below the tone   nearest  linear   cubic    sinc\n");
  for (const Note& n : NOTES) {
    Loaded m(load_xm_module(one_note(looped_sine(n.cycle, n.relative), n.note)));
    ASSERT_NE(m.m, nullptr);
    std::printf("  %s (%2u a cycle, %+3d)  step ", n.note, n.cycle, n.relative);
    double db[4];
    for (int k = 0; k < 4; ++k) {
      double step = 0;
      const std::vector<double> x = render_left(m.m, MODES[k], 4800, 32768, &step);
      db[k] = rejection_db(x, step / n.cycle);
      if (k == 0) std::printf("%6.3f  ", step);
      mean[k] += db[k] / static_cast<double>(std::size(NOTES));
    }
    std::printf("%7.1f %7.1f %7.1f %7.1f\n", db[0], db[1], db[2], db[3]);
  }
  std::printf("  mean                            %7.1f %7.1f %7.1f %7.1f\n", mean[0], mean[1], mean[2], mean[3]);
  EXPECT_LT(mean[0], mean[1]);
  EXPECT_LT(mean[1], mean[2]);
  EXPECT_LT(mean[2], mean[3]);
  EXPECT_GT(mean[3], 80.0);  // the sinc's table and window, not just better than cubic
}

// Two one-sample modules played at the same note, rendered as floats in
// every mode: the first `frames` frames after `skip` must agree to within
// `tolerance` (0: bit for bit).
void expect_same_sound(const xmw::Sample& a, const xmw::Sample& b, const char* note, int32_t skip, int32_t frames,
                       double tolerance, const char* what) {
  Loaded ma(load_xm_module(one_note(a, note)));
  Loaded mb(load_xm_module(one_note(b, note)));
  ASSERT_NE(ma.m, nullptr);
  ASSERT_NE(mb.m, nullptr);
  for (int k = 0; k < 4; ++k) {
    if (!HAVE_INTERPOLATIONS && MODES[k] != XM_INTERPOLATION_LINEAR) continue;
    const std::vector<double> xa = render_left(ma.m, MODES[k], skip, frames);
    const std::vector<double> xb = render_left(mb.m, MODES[k], skip, frames);
    double worst = 0;
    int32_t at = -1;
    for (int32_t n = 0; n < frames; ++n) {
      const double d = std::fabs(xa[static_cast<size_t>(n)] - xb[static_cast<size_t>(n)]);
      if (d > worst) worst = d, at = n;
    }
    EXPECT_LE(worst, tolerance) << what << ", " << MODE_NAMES[k] << ": frame " << skip + at;
  }
}

// A forward loop of whole cycles renders exactly as the sine it repeats,
// unrolled: the frames that straddle the loop end read the loop's start.
// Played at steps below and above one value, across many wraps; the loop
// starts after a lead-in of its own cycles.
TEST(Interpolation, ForwardLoopsReadTheLoopStartAcrossTheirEnd) {
  xmw::Sample looped;
  looped.sixteen_bit = true;
  looped.data = sine(48, 8, 20000.0);
  looped.loop_type = 1;
  looped.loop_start = 16;
  looped.loop_length = 32;
  xmw::Sample unrolled;
  unrolled.sixteen_bit = true;
  unrolled.data = sine(200000, 8, 20000.0);
  for (const char* note : {"C-4", "A#6"}) expect_same_sound(looped, unrolled, note, 0, 20000, 0.01, note);
}

// A ping-pong loop sounds as its waveform played forth and back, unrolled
// (value e + m is e - 1 - m, the mirror about e - 1/2, and the same at the
// start), up to the rounding of the mirrored fraction: the turns read the
// mirrored neighbours, no click. The loop starts at 0, so both turns mirror.
TEST(Interpolation, PingPongLoopsReadMirroredNeighboursAtBothTurns) {
  const std::vector<int16_t> wave = sine(44, 44, 20000.0);  // one cycle, turns away from the extremes
  xmw::Sample looped;
  looped.sixteen_bit = true;
  looped.data = wave;
  looped.loop_type = 2;
  looped.loop_start = 0;
  looped.loop_length = 44;
  xmw::Sample unrolled;
  unrolled.sixteen_bit = true;
  while (unrolled.data.size() < 200000) {
    unrolled.data.insert(unrolled.data.end(), wave.begin(), wave.end());
    unrolled.data.insert(unrolled.data.end(), wave.rbegin(), wave.rend());
  }
  // The start of both is the unlooped start (zeros before value 0) until
  // the first backward pass: compared from frame 400 on. The tolerance is
  // what one phase of the sinc table (1/4096 value) moves this sine by.
  for (const char* note : {"C-4", "G-6"}) expect_same_sound(looped, unrolled, note, 400, 20000, 40.0, note);
}

// An unlooped sample ends in silence: its last frames read zeros after its
// end, as a sample with the zeros written out does (bit for bit), and its
// first frames read zeros before its start.
TEST(Interpolation, UnloopedSamplesReadZerosBeyondTheirEnds) {
  xmw::Sample shorter;
  shorter.sixteen_bit = true;
  shorter.data = sine(3000, 13, 25000.0);
  xmw::Sample padded = shorter;
  padded.data.resize(3016, 0);
  // C-4 plays 8363 values a second: 3000 values last 17216 frames at 48 kHz.
  expect_same_sound(shorter, padded, "C-4", 0, 17000, 0.01, "end");
}

TEST(Interpolation, SetOnlyWhileStoppedAndOnlyKnownModes) {
  Loaded m(load_xm_module(one_note(looped_sine(8), "C-4")));
  ASSERT_NE(m.m, nullptr);
  EXPECT_EQ(xm_get_interpolation(m.m), XM_INTERPOLATION_LINEAR);  // after the load
  EXPECT_EQ(xm_get_interpolation(nullptr), XM_INTERPOLATION_LINEAR);
  EXPECT_EQ(xm_set_interpolation(nullptr, XM_INTERPOLATION_LINEAR), 0);
  for (int32_t bad : {-1, 4, 1000}) EXPECT_EQ(xm_set_interpolation(m.m, bad), 0) << bad;
  for (int32_t mode : MODES) {
    const bool have = HAVE_INTERPOLATIONS || mode == XM_INTERPOLATION_LINEAR;
    EXPECT_EQ(xm_set_interpolation(m.m, mode), have ? 1 : 0) << mode;
    if (have) {
      EXPECT_EQ(xm_get_interpolation(m.m), mode);
    }
  }
  ASSERT_EQ(xm_set_interpolation(m.m, XM_INTERPOLATION_LINEAR), 1);
  ASSERT_EQ(xm_render_begin(m.m, RATE), 1);
  EXPECT_EQ(xm_set_interpolation(m.m, XM_INTERPOLATION_CUBIC), 0);  // refused while rendering
  EXPECT_EQ(xm_get_interpolation(m.m), XM_INTERPOLATION_LINEAR);
  xm_render_end(m.m);
  EXPECT_EQ(xm_set_interpolation(m.m, XM_INTERPOLATION_SINC), HAVE_INTERPOLATIONS ? 1 : 0);
}

}  // namespace
