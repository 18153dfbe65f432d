// test_ft2_suite.cpp — the FastTracker 2 behaviour modules of
// ../shared/ft2-tests/ (README.md there says what each checks) as one table:
// per module the kind of check, its tolerance, and whether the FT2 reading
// is expected to pass it yet. Each row is a test case of its own (CTest runs
// them in parallel). A row renders its module with the library in both
// readings (44100 Hz, one pass of the song, at most 30 s; a few rows give
// their own length), each render from a freshly loaded module, measures
// them and prints one line with the figures of both readings, so that a run
// shows how far the FT2 reading has come:
//   tests_replay --gtest_filter='*Ft2Suite*' | grep ft2-suite
// A row marked PASSES fails the test when the FT2 reading fails it; a row
// marked PENDING is measured and printed but never fails, and says
// "now passes: mark it PASSES" when it passes. Each line also gives the
// standard reading's verdict: a row both readings pass cannot catch a
// reverted FT2 behaviour (it is kept for the behaviour it pins), and where
// the two readings render the very same samples the line says so.
//
// The measures (on the 16-bit output, no weighting):
//   level     rms over 10 ms windows of the two sides: a window fails when
//             the levels differ by more than 6 dB, whichever window within
//             +-2 (20 ms) of the other side is taken (a small time offset
//             and volume-ramp clicks do not count). Levels under a floor
//             30 dB below the loudest window count as the floor; windows
//             where both sides are under it, and the first two after the
//             first sound (the attack), are left out.
//   spectrum  magnitude spectra (Hann window of 4096 frames, every 1024
//             frames, bins up to 5 kHz) of the two sides compared by
//             cosine similarity: a window fails under 0.9, whichever window
//             within +-1 of the other side is taken; only windows where both
//             sides sound (above the level floor) count. It hears what the
//             level misses: pitch (vibrato, arpeggio, portamento, finetune:
//             a quarter tone fails every window).
//   pitch     steady tones only: each 2048-frame window's period from its
//             crossings of its mean, where the window's first and last two
//             thirds agree within 10 cents; a window fails when the two
//             sides' distance in cents departs by more than 1.5 cents from
//             the median distance (the recording plays with its own
//             finetune, which FT2 rounds, so a constant distance is fine).
//   Each figure is the share of failing windows; a row passes when every
//   figure of its kind is within its tolerance or has one failing window
//   at most (a stray click: short modules have only a few dozen windows).
//   held level  the highest rms over 10 ms windows held for 40 ms or more
//             (shorter clicks do not count), the louder side's.
// The kinds:
//   LEFT_RIGHT        the left output side is the player, the right one a
//                     recording of FT2 (or of channels written differently
//                     that must sound alike): level and spectrum.
//   LEFT_RIGHT_LEVEL  level alone, for sounds whose spectra the two sides do
//                     not share (noise, drums, the DC of a crawl below the
//                     lowest note, notes so high that FT2's recording
//                     aliases).
//   LEFT_RIGHT_PITCH  level, spectrum and pitch.
//   CHANNELS          as LEFT_RIGHT, between two channels rendered alone
//                     (both centred, so the sides cannot tell them apart).
//   STEREO_RECORDING  the player's channel rendered alone against FT2's left
//                     and right outputs, each recorded on a channel of its
//                     own: level and spectrum, side by side.
//   SILENT            the held level (from the row's start second on) is at
//                     most the bound (256: 42 dB under full scale).
//   SOUNDS            the held level reaches the bound.
//   WORDS             the module speaks, a word per instrument: each
//                     instrument rendered alone (the other instruments'
//                     sample data zeroed); a word is a stretch of at least
//                     30 ms above a tenth (-20 dB) of the loudest word's
//                     level, gaps under 80 ms closed. The instruments in the
//                     order their words start must be the row's sequence, or
//                     hold none of its forbidden instruments and one of its
//                     required ones.
//   RIGHT_PANNED      every 10 ms window that sounds has its left side at
//                     least 10 dB under the right; the figure is the share of
//                     windows where it has not.
//   STEADY            rms over 50 ms windows (after the first 100 ms) within
//                     the bound (dB) of its median: an unchanging buzz.
//   PAN_LAW_SAMPLES   the render's two sides against the two samples that
//                     hold FT2's output (one gain fitted for both): the level
//                     measure with 1.5 dB in place of 6.
//   NOT_AUTOMATIC     measured and printed only; the row says why.
//
// Calibration: another player's renders go through the same measures when
// XM_FT2_SUITE_OTHER names a folder of them (NAME.xm.TAG.wav, and for the
// channel and instrument kinds NAME.xm.soloC.TAG.wav and
// NAME.xm.onlyI.TAG.wav; TAG is XM_FT2_SUITE_OTHER_TAG, default openmpt);
// each line then gives that player's figures too. openmpt123 renders them:
//   python3 tools/compare/ft2_suite_variants.py --work /tmp/ft2-other
//   XM_FT2_SUITE_OTHER=/tmp/ft2-other build/bin/tests_replay --gtest_filter='*Ft2Suite*'
// The tolerances were set so that openmpt123 (0.6.9, which emulates FT2)
// passes every row except those whose note says it fails, while the
// standard reading's renders fail the rows where they audibly differ from
// FT2's recordings. The figures beside each row are those of the day the
// table was made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "xm_player.h"
#include "xm_test_support.h"

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;
constexpr int64_t kMaxFrames = 30 * int64_t{kRate};

// ---- renders ---------------------------------------------------------------

struct Stereo {
  std::vector<float> left, right;
  size_t frames() const { return left.size(); }
  void truncate(size_t n) {
    if (n < left.size()) {
      left.resize(n);
      right.resize(n);
    }
  }
};

std::vector<float> mono(const Stereo& s) {
  std::vector<float> out(s.frames());
  for (size_t i = 0; i < out.size(); ++i) out[i] = 0.5f * (s.left[i] + s.right[i]);
  return out;
}

// A 16-bit stereo PCM WAV file (the other player's render); nullopt when
// absent or not that format.
std::optional<Stereo> read_wav(const std::string& path) {
  const std::vector<uint8_t> b = read_file_bytes(path);
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  auto u32 = [&](size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
  };
  auto u16 = [&](size_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
  bool format_ok = false;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = u32(at + 4);
    if (std::memcmp(&b[at], "fmt ", 4) == 0 && at + 24 <= b.size())
      format_ok = u16(at + 8) == 1 && u16(at + 10) == 2 && u32(at + 12) == kRate && u16(at + 22) == 16;
    if (std::memcmp(&b[at], "data", 4) == 0) {
      if (!format_ok) return std::nullopt;
      const size_t frames = std::min<size_t>(size, b.size() - at - 8) / 4;
      Stereo s;
      s.left.resize(frames);
      s.right.resize(frames);
      for (size_t i = 0; i < frames; ++i) {
        s.left[i] = int16_t(u16(at + 8 + 4 * i));
        s.right[i] = int16_t(u16(at + 10 + 4 * i));
      }
      return s;
    }
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// ---- the XM file's samples -------------------------------------------------

// Where each sample's data lies in the file, walked from the headers.
struct SampleData {
  int instrument;  // 1..
  size_t offset, bytes;
  bool sixteen_bit;
};

std::vector<SampleData> sample_data(const std::vector<uint8_t>& b) {
  std::vector<SampleData> out;
  auto u32 = [&](size_t at) -> uint32_t {
    return at + 4 <= b.size()
               ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24
               : 0;
  };
  auto u16 = [&](size_t at) -> uint16_t { return at + 2 <= b.size() ? uint16_t(b[at] | b[at + 1] << 8) : 0; };
  if (b.size() < 80) return out;
  size_t at = 60 + size_t{u32(60)};
  const int patterns = u16(70), instruments = u16(72);
  for (int p = 0; p < patterns; ++p) at += size_t{u32(at)} + u16(at + 7);
  for (int i = 1; i <= instruments && at < b.size(); ++i) {
    const size_t size = u32(at);
    const int samples = u16(at + 27);
    const size_t header = samples > 0 ? u32(at + 29) : 0;
    at += size;
    std::vector<SampleData> mine;
    for (int s = 0; s < samples; ++s, at += header)
      mine.push_back({i, 0, u32(at), (b[std::min(at + 14, b.size() - 1)] & 0x10) != 0});
    for (SampleData& d : mine) {
      d.offset = at;
      d.bytes = std::min(d.bytes, at < b.size() ? b.size() - at : 0);
      at += d.bytes;
      out.push_back(d);
    }
  }
  return out;
}

// The file with every sample of the instruments not in `keep` silent (its
// delta-coded data zeroed decodes to zeros; lengths and loops are kept).
std::vector<uint8_t> keep_instruments(std::vector<uint8_t> b, const std::vector<int>& keep) {
  for (const SampleData& d : sample_data(b))
    if (std::find(keep.begin(), keep.end(), d.instrument) == keep.end())
      std::fill(b.begin() + long(d.offset), b.begin() + long(d.offset + d.bytes), uint8_t{0});
  return b;
}

// The values of instrument `instrument`'s first sample, in 16-bit units.
std::vector<float> decode_sample(const std::vector<uint8_t>& b, int instrument) {
  std::vector<float> out;
  for (const SampleData& d : sample_data(b)) {
    if (d.instrument != instrument) continue;
    int32_t acc = 0;
    if (d.sixteen_bit) {
      for (size_t i = 0; i + 1 < d.bytes; i += 2) {
        acc = int16_t(uint16_t(acc + (b[d.offset + i] | b[d.offset + i + 1] << 8)));
        out.push_back(float(acc));
      }
    } else {
      for (size_t i = 0; i < d.bytes; ++i) {
        acc = int8_t(uint8_t(acc + b[d.offset + i]));
        out.push_back(float(acc * 256));
      }
    }
    break;
  }
  return out;
}

// ---- measures --------------------------------------------------------------

constexpr int kLevelWindow = 441;  // 10 ms
constexpr double kFloorDb = -30;

std::vector<double> window_rms(const std::vector<float>& x, int window) {
  std::vector<double> out(x.size() / size_t(window));
  for (size_t w = 0; w < out.size(); ++w) {
    double sum = 0;
    for (int i = 0; i < window; ++i) {
      const double v = x[w * size_t(window) + size_t(i)];
      sum += v * v;
    }
    out[w] = std::sqrt(sum / window);
  }
  return out;
}

double db(double v, double floor) { return 20 * std::log10(std::max(v, floor)); }

// Failing windows of those counted. A row's tolerance is a share of the
// windows, but one stray window (a click where a note starts) never fails
// a row: short modules have only a few dozen windows.
struct Share {
  int bad = 0, counted = 0;
  double value() const { return counted ? double(bad) / counted : 0.0; }
  bool within(double tolerance) const { return bad <= 1 || value() <= tolerance; }
};

// The level measure: the share of windows whose levels differ by more than
// `limit_db` (b scaled by `gain_b` first). See the header comment.
Share level_mismatch(const std::vector<float>& a, const std::vector<float>& b, double limit_db = 6, double gain_b = 1) {
  const size_t n = std::min(a.size(), b.size());
  std::vector<double> ra = window_rms(std::vector<float>(a.begin(), a.begin() + long(n)), kLevelWindow);
  std::vector<double> rb = window_rms(std::vector<float>(b.begin(), b.begin() + long(n)), kLevelWindow);
  for (double& v : rb) v *= gain_b;
  double top = 0;
  for (size_t i = 0; i < ra.size(); ++i) top = std::max({top, ra[i], rb[i]});
  const double floor = std::max(1.0, top * std::pow(10, kFloorDb / 20));
  size_t first = ra.size();
  for (size_t i = 0; i < ra.size() && first == ra.size(); ++i)
    if (std::max(ra[i], rb[i]) > floor) first = i;
  constexpr int kShift = 2;
  int active = 0, bad = 0;
  for (size_t i = first + 2; i < ra.size(); ++i) {
    if (std::max(ra[i], rb[i]) <= floor) continue;
    double ab = 1e9, ba = 1e9;
    for (long k = -kShift; k <= kShift; ++k) {
      const long j = long(i) + k;
      if (j < 0 || j >= long(ra.size())) continue;
      ab = std::min(ab, std::fabs(db(ra[i], floor) - db(rb[size_t(j)], floor)));
      ba = std::min(ba, std::fabs(db(rb[i], floor) - db(ra[size_t(j)], floor)));
    }
    ++active;
    if (std::max(ab, ba) > limit_db) ++bad;
  }
  return {bad, active};
}

// In-place radix-2 FFT of 4096 points (twiddles computed once).
constexpr int kFft = 4096;
constexpr int kHop = 1024;
constexpr int kBins = kFft * 5000 / kRate;  // up to 5 kHz

void fft(std::vector<std::complex<double>>& a) {
  static const std::vector<std::complex<double>> twiddle = [] {
    std::vector<std::complex<double>> t(kFft / 2);
    for (int k = 0; k < kFft / 2; ++k) t[size_t(k)] = std::polar(1.0, -2 * kPi * k / kFft);
    return t;
  }();
  static const std::vector<uint16_t> reversed = [] {
    std::vector<uint16_t> r(kFft);
    for (size_t i = 1, j = 0; i < size_t(kFft); ++i) {
      size_t bit = size_t(kFft) >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      r[i] = uint16_t(j);
    }
    return r;
  }();
  for (size_t i = 1; i < size_t(kFft); ++i)
    if (i < reversed[i]) std::swap(a[i], a[reversed[i]]);
  // Plain butterflies on the real and imaginary parts (no library complex
  // multiplication, whose overflow and NaN handling costs here).
  double* d = reinterpret_cast<double*>(a.data());
  for (size_t len = 2; len <= size_t(kFft); len <<= 1) {
    const size_t half = len / 2, step = size_t(kFft) / len;
    for (size_t i = 0; i < size_t(kFft); i += len)
      for (size_t k = 0; k < half; ++k) {
        const double wr = twiddle[k * step].real(), wi = twiddle[k * step].imag();
        double* u = d + 2 * (i + k);
        double* v = d + 2 * (i + k + half);
        const double vr = v[0] * wr - v[1] * wi, vi = v[0] * wi + v[1] * wr;
        v[0] = u[0] - vr;
        v[1] = u[1] - vi;
        u[0] += vr;
        u[1] += vi;
      }
  }
}

// The spectrum measure (see the header comment). Both sides' spectra come
// from one complex transform of a + i*b.
Share spectrum_mismatch(const std::vector<float>& a, const std::vector<float>& b) {
  const size_t n = std::min(a.size(), b.size());
  if (n < size_t(kFft)) return {};
  static const std::vector<double> hann = [] {
    std::vector<double> w(kFft);
    for (int i = 0; i < kFft; ++i) w[size_t(i)] = 0.5 - 0.5 * std::cos(2 * kPi * i / kFft);
    return w;
  }();
  const size_t windows = (n - size_t(kFft)) / kHop + 1;
  std::vector<double> sa(windows * kBins), sb(windows * kBins), na(windows), nb(windows);
  std::vector<std::complex<double>> z(kFft);
  for (size_t w = 0; w < windows; ++w) {
    const size_t start = w * kHop;
    for (size_t i = 0; i < size_t(kFft); ++i) z[i] = {a[start + i] * hann[i], b[start + i] * hann[i]};
    fft(z);
    double ea = 0, eb = 0;
    for (int k = 1; k <= kBins; ++k) {
      const std::complex<double> zk = z[size_t(k)], zn = std::conj(z[size_t(kFft - k)]);
      const std::complex<double> pa = zk + zn, pb = zk - zn;
      const double ma = std::sqrt(std::norm(pa)) / 2, mb = std::sqrt(std::norm(pb)) / 2;
      sa[w * kBins + size_t(k - 1)] = ma;
      sb[w * kBins + size_t(k - 1)] = mb;
      ea += ma * ma;
      eb += mb * mb;
    }
    na[w] = std::sqrt(ea);
    nb[w] = std::sqrt(eb);
  }
  auto cosine = [&](const std::vector<double>& x, const std::vector<double>& nx, size_t i, const std::vector<double>& y,
                    const std::vector<double>& ny, size_t j) {
    if (nx[i] <= 0 || ny[j] <= 0) return 0.0;
    double dot = 0;
    for (size_t k = 0; k < size_t(kBins); ++k) dot += x[i * kBins + k] * y[j * kBins + k];
    return dot / (nx[i] * ny[j]);
  };
  // Gate: both sides above the level floor somewhere in the window.
  const std::vector<double> ha = window_rms(std::vector<float>(a.begin(), a.begin() + long(n)), kHop);
  const std::vector<double> hb = window_rms(std::vector<float>(b.begin(), b.begin() + long(n)), kHop);
  double top = 0;
  for (size_t i = 0; i < ha.size(); ++i) top = std::max({top, ha[i], hb[i]});
  const double floor = std::max(1.0, top * std::pow(10, kFloorDb / 20));
  int active = 0, bad = 0;
  for (size_t w = 0; w < windows; ++w) {
    double la = 0, lb = 0;
    for (size_t q = w; q < w + kFft / kHop && q < ha.size(); ++q) {
      la = std::max(la, ha[q]);
      lb = std::max(lb, hb[q]);
    }
    if (la <= floor || lb <= floor) continue;
    double ab = -1, ba = -1;
    for (long k = -1; k <= 1; ++k) {
      const long j = long(w) + k;
      if (j < 0 || j >= long(windows)) continue;
      ab = std::max(ab, cosine(sa, na, w, sb, nb, size_t(j)));
      ba = std::max(ba, cosine(sb, nb, w, sa, na, size_t(j)));
    }
    ++active;
    if (std::min(ab, ba) < 0.9) ++bad;
  }
  return {bad, active};
}

// The pitch-step measure, for steady tones: in windows of 2048 frames where
// both sides sound, each side's period from its upward crossings of the
// window's mean (linearly interpolated; a crossing counts only after the
// signal went 10% of the window's peak under the mean), averaged over the
// window where its first and last two thirds agree within 10 cents (no
// note change or slide inside it); then the two sides' distance in cents.
// The recording is a sample played with its own finetune, which FT2 itself
// rounds, so the two sides may stand a constant few cents apart: a window
// fails when its distance departs from the median distance by more than
// 1.5 cents. Windows more than 10 cents off the median, and windows with
// too few crossings, are left out.
Share pitch_step_mismatch(const std::vector<float>& a, const std::vector<float>& b) {
  constexpr size_t kWindow = 2048;
  const size_t n = std::min(a.size(), b.size());
  const std::vector<double> ha = window_rms(std::vector<float>(a.begin(), a.begin() + long(n)), int(kWindow));
  const std::vector<double> hb = window_rms(std::vector<float>(b.begin(), b.begin() + long(n)), int(kWindow));
  double top = 0;
  for (size_t i = 0; i < ha.size(); ++i) top = std::max({top, ha[i], hb[i]});
  const double floor = std::max(1.0, top * std::pow(10, kFloorDb / 20));
  // The period over `length` frames from `start`; 0 with fewer than
  // `least` crossings.
  auto period = [&](const std::vector<float>& x, size_t start, size_t length, int least) -> double {
    double mean = 0;
    for (size_t i = start; i < start + length; ++i) mean += x[i];
    mean /= double(length);
    double peak = 0;
    for (size_t i = start; i < start + length; ++i) peak = std::max(peak, std::fabs(x[i] - mean));
    bool armed = false;
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = start + 1; i < start + length; ++i) {
      const double before = x[i - 1] - mean, now = x[i] - mean;
      if (now < -0.1 * peak) armed = true;
      if (armed && before < 0 && now >= 0) {
        const double t = double(i - 1) + -before / (now - before);
        if (first < 0) first = t;
        last = t;
        ++crossings;
        armed = false;
      }
    }
    return crossings >= least ? (last - first) / (crossings - 1) : 0;
  };
  // The window's period where its first and last two thirds agree within
  // 10 cents (no note change or slide inside it); else 0.
  auto steady_period = [&](const std::vector<float>& x, size_t start) -> double {
    constexpr size_t kPart = kWindow * 2 / 3;
    const double whole = period(x, start, kWindow, 4), first = period(x, start, kPart, 3),
                 second = period(x, start + kWindow - kPart, kPart, 3);
    if (whole <= 0 || first <= 0 || second <= 0 || std::fabs(1200 * std::log2(second / first)) > 10) return 0;
    return whole;
  };
  std::vector<double> cents;
  for (size_t w = 0; w < ha.size(); ++w) {
    if (ha[w] <= floor || hb[w] <= floor) continue;
    const double pa = steady_period(a, w * kWindow), pb = steady_period(b, w * kWindow);
    if (pa > 0 && pb > 0) cents.push_back(1200 * std::log2(pb / pa));
  }
  if (cents.empty()) return {};
  std::vector<double> sorted = cents;
  std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
  const double median = sorted[sorted.size() / 2];
  int counted = 0, bad = 0;
  for (double c : cents) {
    const double off = std::fabs(c - median);
    if (off > 10) continue;
    ++counted;
    if (off > 1.5) ++bad;
  }
  return {bad, counted};
}

// The highest level (rms over 10 ms windows) held for 40 ms or more.
double sustained_level(const std::vector<float>& x) {
  const std::vector<double> r = window_rms(x, kLevelWindow);
  double best = 0;
  for (size_t i = 0; i + 4 <= r.size(); ++i) best = std::max(best, std::min({r[i], r[i + 1], r[i + 2], r[i + 3]}));
  return best;
}

// ---- the table -------------------------------------------------------------

enum class Kind {
  LeftRight,
  LeftRightLevel,
  LeftRightPitch,
  Channels,
  StereoRecording,
  Silent,
  Words,
  RightPanned,
  Steady,
  PanLawSamples,
  Sounds,
  NotAutomatic
};

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::LeftRight: return "LEFT_RIGHT";
    case Kind::LeftRightLevel: return "LEFT_RIGHT_LEVEL";
    case Kind::LeftRightPitch: return "LEFT_RIGHT_PITCH";
    case Kind::Channels: return "CHANNELS";
    case Kind::StereoRecording: return "STEREO_RECORDING";
    case Kind::Silent: return "SILENT";
    case Kind::Words: return "WORDS";
    case Kind::RightPanned: return "RIGHT_PANNED";
    case Kind::Steady: return "STEADY";
    case Kind::PanLawSamples: return "PAN_LAW_SAMPLES";
    case Kind::Sounds: return "SOUNDS";
    case Kind::NotAutomatic: return "NOT_AUTOMATIC";
  }
  return "?";
}

enum Expect { PENDING, PASSES };

struct Row {
  const char* module = "";  // file name without .xm
  Kind kind = Kind::NotAutomatic;
  double tolerance = 0;  // share of windows, or a level (SILENT, SOUNDS), or dB (STEADY)
  Expect expected = PENDING;
  double seconds = 0;          // render this long (past the song's end) instead of one pass
  double from = 0;             // SILENT: from this second on
  std::vector<int> channels;   // CHANNELS: the two; STEREO_RECORDING: player, FT2 left, FT2 right
  std::vector<int> words;      // WORDS: the instruments that speak
  const char* sequence = "";   // WORDS: the instruments in the order heard, or (when empty):
  std::vector<int> forbidden;  //   instruments never heard
  std::vector<int> required;   //   instruments of which at least one is heard
  const char* note = "";       // why the row is as it is
};

constexpr double kLr = 0.05;       // default share of failing windows
constexpr double kQuiet = 256;     // SILENT: about -42 dB under full scale
constexpr double kAudible = 1000;  // SOUNDS

Row row(const char* module, Kind kind, double tolerance, Expect expected) {
  Row r;
  r.module = module;
  r.kind = kind;
  r.tolerance = tolerance;
  r.expected = expected;
  return r;
}
Row lr(const char* module, Expect expected, double tolerance = kLr) {
  return row(module, Kind::LeftRight, tolerance, expected);
}
Row lr_level(const char* module, Expect expected, double tolerance = kLr) {
  return row(module, Kind::LeftRightLevel, tolerance, expected);
}
Row silent(const char* module, Expect expected, double from = 0) {
  Row r = row(module, Kind::Silent, kQuiet, expected);
  r.from = from;
  return r;
}
Row words(const char* module, Expect expected, double seconds, std::vector<int> instruments, const char* sequence) {
  Row r = row(module, Kind::Words, 0, expected);
  r.seconds = seconds;
  r.words = std::move(instruments);
  r.sequence = sequence;
  return r;
}
Row words_without(const char* module, Expect expected, double seconds, std::vector<int> instruments,
                  std::vector<int> forbidden, std::vector<int> required) {
  Row r = words(module, expected, seconds, std::move(instruments), "");
  r.forbidden = std::move(forbidden);
  r.required = std::move(required);
  return r;
}
Row with_seconds(Row r, double seconds) {
  r.seconds = seconds;
  return r;
}
Row with_channels(Row r, std::vector<int> channels) {
  r.channels = std::move(channels);
  return r;
}
Row with_note(Row r, const char* note) {
  r.note = note;
  return r;
}

// The rows, sorted by file name ignoring case (as the README lists them).
// Above each row: its figures when the table was made, before the FT2
// reading had its differences (both readings then rendered alike): ours, then openmpt123's, in the order the output gives
// them (level, spectrum, pitch; held level; dB; shares not right; words).
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // ours 0.676 0.080 fail; openmpt123 0.021 0.000 pass
      lr("3xx-no-old-samp-noft", PASSES),
      // ours 0.676 0.080 fail; openmpt123 0.021 0.000 pass
      lr("3xx-no-old-samp", PASSES),
      // ours 0.000 0.021 pass; openmpt123 0.000 0.021 pass
      lr("3xxins", PASSES),
      // ours 0.000 0.614 fail; openmpt123 0.000 0.000 pass
      lr("Arpeggio", PASSES),
      // ours 0.000 0.900 fail; openmpt123 0.000 0.000 pass
      lr("ArpeggioClamp", PASSES),
      // ours 0.000 0.957 fail; openmpt123 0.000 0.000 pass
      lr("ArpeggioClamp_old", PASSES),
      // ours 0.000 0.209 fail; openmpt123 0.000 0.000 pass
      lr("ArpSlide", PASSES),
      // ours 0.000 0.280 fail; openmpt123 0.000 0.000 pass
      lr("ArpSlide_old", PASSES),
      // ours 0.000 0.000 pass; openmpt123 0.000 0.000 pass
      lr("AutoVibratoSweepKeyOff", PASSES),
      // ours 0.1 dB pass; openmpt123 0.1 dB pass
      row("BidiPrecision", Kind::Steady, 3, PASSES),
      // ours 0.486 fail; openmpt123 0.000 pass
      with_note(lr_level("delay1", PASSES), "level only: drum sounds, whose spectra the resampling changes"),
      // ours 0.000 0.237 fail; openmpt123 0.000 0.000 pass
      with_note(with_channels(row("delay2", Kind::Channels, kLr, PASSES), {0, 1}),
                "both channels are centred, so each is rendered alone"),
      // ours 0.481 0.028 fail; openmpt123 0.035 0.020 pass
      lr("delay3", PASSES),
      // ours 7703 fail; openmpt123 0 pass
      silent("DelayCombination", PASSES),
      // ours 0.125 0.106 fail; openmpt123 0.008 0.008 pass
      lr("delaycut", PASSES),
      // ours 7974 fail; openmpt123 0 pass
      silent("DelayVolume", PASSES),
      // ours 15686 fail; openmpt123 48 pass
      silent("E90", PASSES),
      // ours 0.056 0.004 fail; openmpt123 0.073 0.008 fail
      with_note(lr("EnvLoops", PASSES),
                "openmpt123 fails the last instrument too (sustain at the loop end, from 9.3 s)"),
      // ours 0.082 0.062 fail; openmpt123 0.039 0.031 pass
      with_note(lr("EnvOff", PENDING),
                "FT2 ramps each volume change across the whole tick, the mixer's ramp is short: after each key off "
                "the left reaches the envelope's next value a tick before the recording (the values agree)"),
      // ours 0.000 pass; openmpt123 0.029 pass
      with_note(lr_level("envretrig", PASSES), "level only: a noise sample"),
      // ours 0.000 0.000 0.600 fail; openmpt123 0.000 0.000 0.000 pass
      with_note(row("Finetune-Precision", Kind::LeftRightPitch, kLr, PASSES),
                "the pitch steps between the notes, not the pitch itself (the recording plays with its own rounded "
                "finetune)"),
      // ours 0.000 0.784 fail; openmpt123 0.000 0.000 pass
      lr("finetune", PASSES),
      // ours 3036 fail; openmpt123 42 pass
      silent("FineVol-LinkMem", PASSES),
      // ours 0.222 0.629 fail; openmpt123 0.110 0.257 fail
      with_note(lr("FreqWraparound", PENDING),
                "openmpt123 fails too; the FT2 reading fails only by the recording itself: FT2's rule for a "
                "sample's finetune (low three bits dropped) plays its -28 as -32, 0.18% flat, and the steady "
                "tone from 4 s on parts by 8 Hz (with the recording's whole finetune the row passes, 0.000)"),
      // ours left 0.185 right 0.292 fail; openmpt123 left 0.014 right 0.025 pass
      with_note(row("FT2PanLaw", Kind::PanLawSamples, kLr, PASSES),
                "samples 2 and 3 hold FT2's output; the render is compared with them"),
      // ours 0.000 0.404 fail; openmpt123 0.000 0.000 pass
      lr("Glissando", PASSES),
      // ours 0.600 0.524 fail; openmpt123 0.612 0.571 fail
      with_note(lr("GlobalVolume", PENDING), "openmpt123 fails too"),
      // ours 0.376 0.511 fail; openmpt123 0.000 0.000 pass
      lr("key_off", PASSES),
      // ours 0.543 0.160 fail; openmpt123 0.003 0.000 pass
      with_note(lr("keyoff+instr", PENDING),
                "the recording's sample has finetune -28, whose low three bits FT2 drops: played as FT2 plays it, the "
                "recording runs 3 cents flat and drifts against the player's side (it passes with exact finetunes: "
                "level 0.007)"),
      // ours 0.242 0.034 fail; openmpt123 0.006 0.000 pass
      lr("KeyOff2", PASSES),
      // ours 0.000 pass; openmpt123 0.000 pass
      with_note(lr_level("lowest", PASSES), "level only: the crawl below the lowest note is mostly DC"),
      // ours 0.029 0.235 fail; openmpt123 0.000 0.071 pass
      with_note(
          lr("NoteLimit", PASSES, 0.08),
          "tolerance 0.08: openmpt123 has 0.071 (160 ms of the lowest notes, where the spectrum measure is weakest)"),
      // ours 0.000 pass; openmpt123 0.000 pass
      with_note(lr_level("NoteLimit2", PASSES), "level only: FT2's recording of the highest notes aliases"),
      // ours 0.521 0.591 fail; openmpt123 0.007 0.000 pass
      lr("NoteOff", PASSES),
      // ours 0.359 0.033 fail; openmpt123 0.002 0.008 pass
      lr("NoteOff2", PASSES),
      // ours 0 pass; openmpt123 1171 fail
      with_note(silent("NoteOffFade", PASSES), "openmpt123 fails (it sounds from the second row on)"),
      // ours 0.215 0.051 fail; openmpt123 0.009 0.000 pass
      lr("NoteOffFadeNoEnv", PASSES),
      // ours 0.126 0.000 fail; openmpt123 0.003 0.000 pass
      lr("NoteOffInstrChange", PASSES),
      // ours 0.284 0.087 fail; openmpt123 0.018 0.012 pass
      lr("NoteOffVolume", PASSES),
      // ours 0.028 0.014 pass; openmpt123 0.000 0.000 pass
      lr("Off-Porta", PASSES),
      // ours 0.245 0.048 fail; openmpt123 0.003 0.004 pass
      lr("OffDelay", PASSES),
      // ours 10324 fail; openmpt123 0 pass
      with_note(silent("OffsetRange", PASSES, 0.12), "silent after the first row (120 ms): no later note may sound"),
      // ours 0.000 pass; openmpt123 0.429 fail
      with_note(row("PanMemory", Kind::RightPanned, kLr, PASSES),
                "openmpt123 fails (its first note sounds in the centre)"),
      // ours 127 pass; openmpt123 96 pass
      silent("PanMemory2", PASSES),
      // ours 0.395 0.046 fail; openmpt123 0.000 0.000 pass
      lr("PanOff", PASSES),
      // ours 85 pass; openmpt123 59 pass
      silent("PanSlideMem", PASSES),
      // ours left: 0.238 0.000, right: 0.295 0.064 fail; openmpt123 left: 0.000 0.000, right: 0.019 0.022 pass
      with_note(with_channels(row("PanSlideZero", Kind::StereoRecording, kLr, PENDING), {0, 1, 2}),
                "FT2's left and right outputs are recorded on channels 2 and 3; the pans are right (D0 gives 0 "
                "from tick 1 on, D0 beside P50 holds 5), the failing windows lie inside FT2's pan changes, which "
                "its recording ramps over a whole tick (78 ms) where the shared mixer ramps over 128 frames"),
      // ours 8100 fail; openmpt123 96 pass
      with_note(silent("PanSustainRelease", PASSES), "its two channels cancel when played right"),
      // ours 0 fail; openmpt123 4252 pass
      with_note(row("pathead", Kind::Sounds, kAudible, PASSES),
                "its pattern header states 272 bytes: the loader takes the cells after them (in both readings)"),
      // ours heard "2 3 4 2 3 4" fail; openmpt123 heard "2 3 4 2 3 4 2 3 4 3 4" pass
      with_note(words("PatLoop-Break", PASSES, 6.82, {1, 2, 3, 4}, "2 3 4 2 3 4 2 3 4 3 4"),
                "rendered for openmpt123's length: FT2's first pass goes on after the song's restart"),
      // ours 0.000 0.000 pass; openmpt123 0.119 0.069 fail
      with_note(with_seconds(lr("PatLoop-Infinite", PENDING), 10),
                "the recording's sample has finetune -28, whose low three bits FT2 drops: played as FT2 plays it, "
                "the recording runs 3 cents flat and drifts against the loop (it passes with exact finetunes); "
                "openmpt123 ends the song after 0.8 s, so its figure says nothing"),
      // ours 0.000 0.347 fail; openmpt123 0.020 0.008 pass
      with_note(with_seconds(lr("PatLoop-Jumps", PASSES), 6.09),
                "rendered for openmpt123's length: FT2's first pass goes on after the song's restart"),
      // ours 0.082 0.836 fail; openmpt123 0.106 0.881 fail
      with_note(
          row("PatLoop-Nested", Kind::NotAutomatic, kLr, PENDING),
          "FT2 itself plays this one differently from run to run: the recording's pitches give rows 0 1 0 1 0 1 2, "
          "then a C-2 row where row 3 must follow (row 2 holds no position effect)"),
      // ours heard "1 1 2" fail; openmpt123 heard "1 1 2" fail
      with_note(
          words_without("PatLoop-Overflow", PASSES, 1.42, {1, 2}, {2}, {1}),
          "no 'fail' (instrument 2); the 'success' row plays twice. openmpt123 fails (it plays pattern 1's first row)"),
      // ours heard "1" fail; openmpt123 heard "2 3 3" pass
      with_note(
          words_without("PatLoop-Various", PASSES, 2.26, {1, 2, 3}, {1}, {2, 3}),
          "no 'fail' (instrument 1) after its faint lead-in, a 'success' (2 or 3); rendered for openmpt123's length"),
      // ours heard "1 4 2 1 4 2 3" fail; openmpt123 heard "1 4 2 1 4 2 3" fail
      with_note(words("PatLoop-Weird", PENDING, 3.38, {1, 2, 3, 4}, "1 4 2 3 4 2 3"),
                "'1 4 2' once, then '3 4 2': openmpt123 and xmp fail too (they say '1 4 2' again). The loop rule as "
                "built gives it where the first channel starts with its loop counter at 1, as one E61 left by an "
                "earlier song would leave it (FT2 keeps channel memory between playbacks)"),
      // ours 0.883 0.308 fail; openmpt123 0.000 0.000 pass
      lr("PatternDelay-NoteDelay", PASSES),
      // ours 0.333 0.234 fail; openmpt123 0.020 0.025 pass
      with_note(with_seconds(lr("PatternDelays", PASSES), 0.84),
                "first pattern only (row 0 twice, then five rows: 42 ticks of 20 ms); the second uses X6x, "
                "which FT2 lacks"),
      // ours 0.000 0.000 pass; openmpt123 0.000 0.000 pass
      lr("PatternDelaysRetrig", PASSES),
      // ours 0.057 0.000 fail; openmpt123 0.257 0.133 fail
      with_note(lr("Pickup", PENDING),
                "two 10 ms dips to silence (90 and 200 ms); openmpt123 falls silent for 60 ms; "
                "FT2 ramps the envelope's fall to 0 across the tick, the mixer's ramp is short: the left is "
                "silent through the tick where the recording still fades"),
      // ours 0.000 0.152 fail; openmpt123 0.000 0.000 pass
      lr("porta-delay", PASSES),
      // ours 0.000 0.000 pass; openmpt123 0.000 0.000 pass
      lr("Porta-LinkMem", PASSES),
      // ours 0.000 0.000 pass; openmpt123 0.000 0.000 pass
      lr("Porta-LinkMem_old", PASSES),
      // ours 0.174 0.394 fail; openmpt123 0.000 0.000 pass
      lr("porta-offset", PASSES),
      // ours 0.000 0.261 fail; openmpt123 0.000 0.022 pass
      lr("Porta-Pickup", PASSES),
      // ours 0.046 0.620 fail; openmpt123 0.000 0.000 pass
      lr("PortaDelay", PASSES),
      // ours 0.000 0.000 pass; openmpt123 0.000 0.182 fail
      with_note(lr("PortaJustStoppedNote", PASSES), "openmpt123 fails on 2 of 11 spectrum windows"),
      // ours 14075 fail; openmpt123 68 pass
      silent("PortaResetDirection", PASSES),
      // ours 0.710 0.563 fail; openmpt123 0.001 0.015 pass
      lr("retrig", PASSES),
      // ours 0.104 0.486 fail; openmpt123 0.006 0.000 pass
      lr("RetrigFade", PASSES),
      // ours 0.339 0.509 fail; openmpt123 0.008 0.007 pass
      with_note(lr("RetrigTick0", PENDING),
                "the recording's sample has finetune -28, whose low three bits FT2 drops: played as FT2 plays it, the "
                "recording runs 3 cents flat and drifts against the player's side (it passes with exact finetunes: "
                "3 of about 300 spectrum windows fail)"),
      // ours 0.437 0.027 fail; openmpt123 0.311 0.026 fail
      with_note(lr("SampleChange", PASSES),
                "openmpt123 fails too (its note comes back at 1.74 s, where FT2's fades out)"),
      // ours 4488 fail; openmpt123 68 pass
      silent("SamplePortaInInstrument", PASSES),
      // ours 2590 fail; openmpt123 94 pass
      with_note(silent("SetEnvPos", PASSES), "its two channels cancel when played right (openmpt123 peaks at 124)"),
      // ours 0.000 0.314 fail; openmpt123 0.000 0.000 pass
      lr("TonePortamentoMemory", PASSES),
      // ours 0.246 0.162 fail; openmpt123 0.021 0.010 pass
      lr("TremoloVibrato", PASSES),
      // ours 0.171 0.113 fail; openmpt123 0.107 0.000 fail
      with_note(lr("TremoloWaveforms", PASSES), "openmpt123 fails the last waveform (E73)"),
      // ours 0.430 0.218 fail; openmpt123 0.026 0.016 pass
      lr("Tremor", PASSES),
      // ours 0.736 0.143 fail; openmpt123 0.084 0.048 pass
      with_note(lr("TremorInstr", PENDING, 0.10),
                "tolerance 0.10: openmpt123 has 0.084 (single windows at the tremor edges); "
                "the recording's sample has finetune -28, whose low three bits FT2 drops: played as FT2 plays it, the "
                "recording runs 3 cents flat and drifts against the player's side (it passes with exact finetunes: "
                "level 0.056)"),
      // ours 0.000 0.040 pass; openmpt123 0.304 0.000 fail
      with_note(lr("TremorRecover", PASSES),
                "openmpt123 fails (it keeps the tremor's mute through the volume of row 2)"),
      // ours 0.000 0.025 pass; openmpt123 0.000 0.013 pass
      lr("VibratoCombinations", PASSES),
      // ours 0.000 0.513 fail; openmpt123 0.000 0.000 pass
      lr("VibratoDouble", PASSES),
      // ours 0.000 0.003 pass; openmpt123 0.000 0.226 fail
      with_note(lr("VibratoWaveforms", PASSES),
                "openmpt123 fails the last waveform (E43: it plays a random vibrato where FT2 plays a square)"),
      // ours 0.324 0.000 fail; openmpt123 0.000 0.000 pass
      lr("VolColDelay", PASSES),
  };
  return table;
}

// ---- judging ---------------------------------------------------------------

struct Verdict {
  bool pass = false;
  std::string figure;  // the measured values, for the output
};

std::string fmt(const char* format, double a, double b = 0) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// The renders of one player for one row, by key: "" the module as it is,
// "soloC" channel C alone, "onlyI" instrument I alone (others' samples
// zeroed). Null when the player has no such render.
using Takes = std::function<const Stereo*(const std::string& key)>;

Verdict judge_pair(const std::vector<float>& a, const std::vector<float>& b, double tolerance, Kind kind) {
  const Share level = level_mismatch(a, b);
  Verdict v;
  v.figure = fmt("level %.3f", level.value());
  v.pass = level.within(tolerance);
  if (kind != Kind::LeftRightLevel) {
    const Share spectrum = spectrum_mismatch(a, b);
    v.figure += fmt(" spectrum %.3f", spectrum.value());
    v.pass = v.pass && spectrum.within(tolerance);
  }
  if (kind == Kind::LeftRightPitch) {
    const Share steps = pitch_step_mismatch(a, b);
    v.figure += fmt(" pitch %.3f", steps.value());
    v.pass = v.pass && steps.within(tolerance);
  }
  return v;
}

// The words spoken (see WORDS above): the instruments in the order their
// words start.
std::string words_heard(const Row& row, const Takes& takes, bool* complete, std::string* times) {
  std::vector<std::vector<double>> levels;
  double top = 0;
  *complete = true;
  for (int instrument : row.words) {
    const Stereo* s = takes("only" + std::to_string(instrument));
    if (!s) {
      *complete = false;
      return "";
    }
    std::vector<double> l = window_rms(s->left, kLevelWindow), r = window_rms(s->right, kLevelWindow);
    for (size_t i = 0; i < l.size(); ++i) l[i] = std::max(l[i], r[i]);
    for (double v : l) top = std::max(top, v);
    levels.push_back(std::move(l));
  }
  const double threshold = std::max(1.0, top / 10);  // 20 dB under the loudest word
  std::vector<std::pair<size_t, int>> starts;
  for (size_t k = 0; k < levels.size(); ++k) {
    const std::vector<double>& l = levels[k];
    size_t i = 0;
    while (i < l.size()) {
      if (l[i] <= threshold) {
        ++i;
        continue;
      }
      const size_t begin = i;
      size_t end = i, gap = 0;
      for (; i < l.size() && gap < 8; ++i) {
        if (l[i] > threshold) {
          end = i;
          gap = 0;
        } else {
          ++gap;
        }
      }
      if (end - begin + 1 >= 3) starts.emplace_back(begin, row.words[k]);
    }
  }
  std::sort(starts.begin(), starts.end());
  std::string heard;
  for (const auto& [at, instrument] : starts) {
    if (!heard.empty()) heard += ' ';
    heard += std::to_string(instrument);
    *times += fmt(" %.2f", double(at) * kLevelWindow / kRate);
  }
  return heard.empty() ? "(nothing)" : heard;
}

// Judges one player's renders of the row; nullopt when a render is missing.
std::optional<Verdict> judge(const Row& row, const std::vector<uint8_t>& bytes, const Takes& takes) {
  const Stereo* plain = takes("");
  Verdict v;
  switch (row.kind) {
    case Kind::LeftRight:
    case Kind::LeftRightLevel:
    case Kind::LeftRightPitch:
    case Kind::NotAutomatic:
      if (!plain) return std::nullopt;
      return judge_pair(plain->left, plain->right, row.tolerance, row.kind);
    case Kind::Channels: {
      const Stereo* a = takes("solo" + std::to_string(row.channels[0]));
      const Stereo* b = takes("solo" + std::to_string(row.channels[1]));
      if (!a || !b) return std::nullopt;
      return judge_pair(mono(*a), mono(*b), row.tolerance, Kind::LeftRight);
    }
    case Kind::StereoRecording: {
      const Stereo* player = takes("solo" + std::to_string(row.channels[0]));
      const Stereo* left = takes("solo" + std::to_string(row.channels[1]));
      const Stereo* right = takes("solo" + std::to_string(row.channels[2]));
      if (!player || !left || !right) return std::nullopt;
      const Verdict l = judge_pair(player->left, left->left, row.tolerance, Kind::LeftRight);
      const Verdict r = judge_pair(player->right, right->right, row.tolerance, Kind::LeftRight);
      v.pass = l.pass && r.pass;
      v.figure = "left: " + l.figure + ", right: " + r.figure;
      return v;
    }
    case Kind::Silent:
    case Kind::Sounds: {
      if (!plain) return std::nullopt;
      const long from = std::min(long(plain->frames()), long(row.from * kRate));
      const double level =
          std::max(sustained_level(std::vector<float>(plain->left.begin() + from, plain->left.end())),
                   sustained_level(std::vector<float>(plain->right.begin() + from, plain->right.end())));
      v.pass = row.kind == Kind::Silent ? level <= row.tolerance : level >= row.tolerance;
      v.figure = fmt("held level %.0f", level);
      return v;
    }
    case Kind::Words: {
      bool complete = false;
      std::string times;
      const std::string heard = words_heard(row, takes, &complete, &times);
      if (!complete) return std::nullopt;
      if (*row.sequence) {
        v.pass = heard == row.sequence;
      } else {
        std::string padded = " ";
        padded += heard;
        padded += ' ';
        auto said = [&](int instrument) {
          std::string word = " ";
          word += std::to_string(instrument);
          word += ' ';
          return padded.find(word) != std::string::npos;
        };
        v.pass = std::none_of(row.forbidden.begin(), row.forbidden.end(), said) &&
                 std::any_of(row.required.begin(), row.required.end(), said);
      }
      v.figure = "heard \"" + heard + "\"" + (times.empty() ? "" : " at" + times + " s");
      return v;
    }
    case Kind::RightPanned: {
      if (!plain) return std::nullopt;
      const std::vector<double> l = window_rms(plain->left, kLevelWindow), r = window_rms(plain->right, kLevelWindow);
      double top = 0;
      for (size_t i = 0; i < l.size(); ++i) top = std::max({top, l[i], r[i]});
      const double floor = std::max(1.0, top * std::pow(10, kFloorDb / 20));
      int active = 0, bad = 0;
      for (size_t i = 0; i < l.size(); ++i) {
        if (std::max(l[i], r[i]) <= floor) continue;
        ++active;
        if (l[i] > r[i] * std::pow(10, -10.0 / 20)) ++bad;
      }
      const Share share{bad, active};
      v.pass = active > 0 && share.within(row.tolerance);
      v.figure = fmt("not right %.3f", share.value());
      return v;
    }
    case Kind::Steady: {
      if (!plain) return std::nullopt;
      std::vector<double> r = window_rms(mono(*plain), kRate / 20);
      if (r.size() > 2) r.erase(r.begin(), r.begin() + 2);
      if (r.size() > 1) r.pop_back();  // the last may hold the song's cut
      if (r.empty()) return std::nullopt;
      std::vector<double> sorted = r;
      std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
      const double median = std::max(1.0, sorted[sorted.size() / 2]);
      double worst = 0;
      for (double x : r) worst = std::max(worst, std::fabs(db(x, 1) - db(median, 1)));
      v.pass = worst <= row.tolerance;
      v.figure = fmt("off the median %.1f dB", worst);
      return v;
    }
    case Kind::PanLawSamples: {
      if (!plain) return std::nullopt;
      const std::vector<float> left = decode_sample(bytes, 2), right = decode_sample(bytes, 3);
      double ours = 0, theirs = 0;
      const size_t n = std::min({plain->frames(), left.size(), right.size()});
      for (size_t i = 0; i < n; ++i) {
        ours += double(plain->left[i]) * plain->left[i] + double(plain->right[i]) * plain->right[i];
        theirs += double(left[i]) * left[i] + double(right[i]) * right[i];
      }
      if (n == 0 || theirs <= 0) return std::nullopt;
      const double gain = std::sqrt(ours / theirs);
      const Share l = level_mismatch(plain->left, left, 1.5, gain), r = level_mismatch(plain->right, right, 1.5, gain);
      v.pass = l.within(row.tolerance) && r.within(row.tolerance);
      v.figure = fmt("left %.3f right %.3f", l.value(), r.value());
      return v;
    }
  }
  return std::nullopt;
}

// ---- our renders -----------------------------------------------------------

// Every render is the first playback of a freshly loaded module: a module
// keeps the finetunes E5y wrote and the Hxy memory from one playback to the
// next (as FT2 keeps them), and FT2's recordings are of a first playback.
struct Player {
  std::vector<uint8_t> bytes;  // the module's file, read once
  std::map<std::string, Stereo> ft2, standard;
};

int64_t frames_for(XmModule* m, const Row& row) {
  if (row.seconds > 0) return int64_t(row.seconds * kRate);
  return std::min(xm_song_frames(m, kRate), kMaxFrames);
}

Stereo render(XmModule* m, int32_t reading, const Row& row, int solo) {
  Stereo out;
  if (!xm_set_reading(m, reading)) return out;
  const int64_t frames = frames_for(m, row);
  for (int c = 0; c < 64; ++c) xm_set_channel_mute(m, c, solo >= 0 && c != solo);
  if (!xm_render_begin(m, kRate)) return out;
  out.left.resize(size_t(frames));
  out.right.resize(size_t(frames));
  std::vector<int16_t> pcm(2 * 4096);
  for (int64_t done = 0; done < frames;) {
    const int32_t want = int32_t(std::min<int64_t>(4096, frames - done));
    const int32_t got = xm_render(m, pcm.data(), want);
    if (got <= 0) break;
    for (int32_t i = 0; i < got; ++i) {
      out.left[size_t(done + i)] = pcm[size_t(2 * i)];
      out.right[size_t(done + i)] = pcm[size_t(2 * i + 1)];
    }
    done += got;
  }
  xm_render_end(m);
  return out;
}

const Stereo* our_take(Player& p, const Row& row, int32_t reading, const std::string& key) {
  std::map<std::string, Stereo>& cache = reading == XM_READING_FT2 ? p.ft2 : p.standard;
  auto it = cache.find(key);
  if (it != cache.end()) return &it->second;
  const bool only = key.rfind("only", 0) == 0;
  const std::vector<uint8_t> bytes = only ? keep_instruments(p.bytes, {std::atoi(key.c_str() + 4)}) : p.bytes;
  Loaded m(xm_load_memory(bytes.data(), bytes.size(), nullptr));
  if (!m.m) return nullptr;
  Stereo s = render(m.m, reading, row, only || key.empty() ? -1 : std::atoi(key.c_str() + 4));
  return &cache.emplace(key, std::move(s)).first->second;
}

// ---- the test --------------------------------------------------------------

class Ft2Suite : public ::testing::TestWithParam<Row> {};

// A failing row's message names its module (not the record's bytes).
void PrintTo(const Row& row, std::ostream* out) { *out << row.module; }

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  std::string name = info.param.module;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

TEST_P(Ft2Suite, Module) {
  const Row& row = GetParam();
  if (!ft2_tests_available())
    GTEST_SKIP() << "FastTracker 2 behaviour modules not found in " << ft2_tests_dir()
                 << " (set XM_FT2_TESTS_DIR to the ft2-tests folder)";
  Player p;
  p.bytes = read_file_bytes(ft2_tests_dir() + "/" + row.module + ".xm");
  ASSERT_FALSE(p.bytes.empty()) << row.module << ".xm is missing from " << ft2_tests_dir();

  const Takes ft2 = [&](const std::string& key) { return our_take(p, row, XM_READING_FT2, key); };
  const Takes standard = [&](const std::string& key) { return our_take(p, row, XM_READING_STANDARD, key); };
  const std::optional<Verdict> mine = judge(row, p.bytes, ft2);
  ASSERT_TRUE(mine) << row.module << ": a render failed";
  // The standard reading is measured only where it renders differently.
  bool same = true;
  for (const auto& [key, take] : p.ft2) {
    const Stereo* other = standard(key);
    same = same && other && other->left == take.left && other->right == take.right;
  }
  const std::optional<Verdict> theirs_std = same ? mine : judge(row, p.bytes, standard);
  ASSERT_TRUE(theirs_std) << row.module << ": a render failed";

  // The other player's renders, cut to our FT2 render's length.
  std::string other_text;
  if (const char* dir = std::getenv("XM_FT2_SUITE_OTHER"); dir && *dir) {
    const char* tag_env = std::getenv("XM_FT2_SUITE_OTHER_TAG");
    const std::string tag = tag_env && *tag_env ? tag_env : "openmpt";
    std::map<std::string, std::optional<Stereo>> files;
    const size_t length = ft2("")->frames();
    const Takes other = [&](const std::string& key) -> const Stereo* {
      auto it = files.find(key);
      if (it == files.end()) {
        std::optional<Stereo> s =
            read_wav(std::string(dir) + "/" + row.module + ".xm." + (key.empty() ? "" : key + ".") + tag + ".wav");
        if (s) s->truncate(length);
        it = files.emplace(key, std::move(s)).first;
      }
      return it->second ? &*it->second : nullptr;
    };
    const std::optional<Verdict> o = judge(row, p.bytes, other);
    other_text = o ? " | " + tag + ": " + o->figure + (o->pass ? " PASS" : " FAIL") : " | " + tag + ": (no render)";
  }

  const bool pass = mine->pass && row.kind != Kind::NotAutomatic;
  std::printf("[ft2-suite] %-24s %-16s tol %-6g | ft2: %s %s | standard: %s%s %s%s | expected %s%s%s\n", row.module,
              kind_name(row.kind), row.tolerance, mine->figure.c_str(), mine->pass ? "PASS" : "FAIL",
              same ? "(the same render) " : "", theirs_std->figure.c_str(), theirs_std->pass ? "PASS" : "FAIL",
              other_text.c_str(), row.expected == PASSES ? "PASSES" : "PENDING",
              row.expected == PENDING && pass ? " -- now passes: mark it PASSES" : "",
              row.expected == PASSES && theirs_std->pass ? " (the standard reading passes too)" : "");
  if (*row.note) std::printf("[ft2-suite] %-24s note: %s\n", row.module, row.note);
  if (row.expected == PASSES) {
    EXPECT_TRUE(pass) << row.module << " (" << kind_name(row.kind)
                      << "): the FT2 reading no longer passes: " << mine->figure;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Ft2Suite, ::testing::ValuesIn(rows()), row_name);

// The measures on made-up signals: what they let pass and what they catch.
std::vector<float> tone(double hz, double seconds, double amplitude = 8000, bool square = true) {
  std::vector<float> out(size_t(seconds * kRate));
  for (size_t i = 0; i < out.size(); ++i) {
    const double phase = std::fmod(hz * double(i) / kRate, 1.0);
    out[i] = float(amplitude * (square ? (phase < 0.5 ? 1 : -1) : std::sin(2 * kPi * phase)));
  }
  return out;
}

TEST(Ft2SuiteMeasures, LevelAllowsASmallOffsetButNotAGap) {
  const std::vector<float> a = tone(220, 1);
  std::vector<float> late(a.size(), 0.0f);
  std::copy(a.begin(), a.end() - 441 * 3 / 2, late.begin() + 441 * 3 / 2);  // 15 ms later
  EXPECT_EQ(level_mismatch(a, a).bad, 0);
  EXPECT_LE(level_mismatch(a, late).bad, 1);
  std::vector<float> gap = a;
  std::fill(gap.begin() + 22050, gap.begin() + 22050 + 4410, 0.0f);  // 100 ms of silence
  EXPECT_GE(level_mismatch(a, gap).bad, 6);
  std::vector<float> quieter = a;
  for (float& v : quieter) v *= 0.3f;  // -10.5 dB
  EXPECT_GT(level_mismatch(a, quieter).value(), 0.9);
  for (float& v : quieter) v *= 2.0f;  // -4.4 dB
  EXPECT_EQ(level_mismatch(a, quieter).bad, 0);
}

TEST(Ft2SuiteMeasures, SpectrumHearsAQuarterToneButNotThePhase) {
  const std::vector<float> a = tone(261.6, 1);
  EXPECT_EQ(spectrum_mismatch(a, a).bad, 0);
  std::vector<float> shifted(a.size());
  std::rotate_copy(a.begin(), a.begin() + 37, a.end(), shifted.begin());
  EXPECT_EQ(spectrum_mismatch(a, shifted).bad, 0);
  EXPECT_GT(spectrum_mismatch(a, tone(261.6 * std::pow(2, 1 / 24.0), 1)).value(), 0.9);
  EXPECT_GT(spectrum_mismatch(a, tone(261.6 * std::pow(2, 1 / 12.0), 1)).value(), 0.9);
}

TEST(Ft2SuiteMeasures, PitchStepsAllowAConstantOffsetButNotUnevenSteps) {
  // Four notes of 120 ms, the second side 3 cents off throughout, then with
  // steps of 0, 1.5, 3 and 4.5 cents.
  std::vector<float> a, even, uneven;
  for (int k = 0; k < 4; ++k) {
    const double hz = 130.8 * std::pow(2, k / 12.0);
    const std::vector<float> x = tone(hz, 0.12, 8000, false), y = tone(hz * std::pow(2, 3 / 1200.0), 0.12, 8000, false),
                             z = tone(hz * std::pow(2, 1.5 * k / 1200.0), 0.12, 8000, false);
    a.insert(a.end(), x.begin(), x.end());
    even.insert(even.end(), y.begin(), y.end());
    uneven.insert(uneven.end(), z.begin(), z.end());
  }
  EXPECT_EQ(pitch_step_mismatch(a, even).bad, 0);
  EXPECT_GT(pitch_step_mismatch(a, uneven).value(), 0.3);
}

TEST(Ft2SuiteMeasures, HeldLevelIgnoresAClick) {
  std::vector<float> x(kRate / 2, 0.0f);
  const std::vector<float> click = tone(1000, 0.02);
  std::copy(click.begin(), click.end(), x.begin() + 4410);
  EXPECT_LT(sustained_level(x), 1);
  const std::vector<float> note = tone(1000, 0.06);
  std::copy(note.begin(), note.end(), x.begin() + 11025);
  EXPECT_GT(sustained_level(x), 7000);
}

// Every module of the folder has its row.
TEST(Ft2SuiteTable, CoversEveryModule) {
  if (!ft2_tests_available())
    GTEST_SKIP() << "FastTracker 2 behaviour modules not found in " << ft2_tests_dir()
                 << " (set XM_FT2_TESTS_DIR to the ft2-tests folder)";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(ft2_tests_dir(), ec)) {
    const std::string file = e.path().filename().string();
    if (file.size() < 4 || file.compare(file.size() - 3, 3, ".xm") != 0) continue;
    const std::string name = file.substr(0, file.size() - 3);
    EXPECT_TRUE(std::any_of(rows().begin(), rows().end(), [&](const Row& r) { return name == r.module; }))
        << file << " has no row in the table";
  }
}

}  // namespace
