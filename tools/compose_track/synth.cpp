// Sample synthesis for the demo tune (see synth.h). Additive oscillators for
// the pitched sounds (band-limited so high notes do not alias), filtered
// noise and swept sines for the drums. Only the deterministic math of
// synth_math.h is used, never the C library's sin/exp.
#include "synth.h"

#include <algorithm>
#include <cmath>

#include "synth_math.h"

namespace compose {

namespace {

// Lanczos sigma factor: tames the ringing of a truncated Fourier series.
double sigma(int n, int harmonics) {
    const double x = PI * n / (harmonics + 1);
    return det_sin(x) / x;
}

void normalise(Wave& w) {
    double peak = 0.0;
    for (double v : w) peak = std::max(peak, std::fabs(v));
    if (peak > 0.0)
        for (double& v : w) v /= peak;
}

// Pulse of duty d with its mean removed, at phase t (in cycles).
double pulse_at(double t, double duty, int harmonics) {
    double sum = 0.0;
    for (int n = 1; n <= harmonics; ++n) {
        const double amp = 4.0 / (n * PI) * det_sin(n * PI * duty) * sigma(n, harmonics);
        sum += amp * det_cos(TWO_PI * n * (t - duty / 2));
    }
    return sum;
}

// One-pole low-pass coefficient for a cut-off of fc Hz.
double lowpass_coeff(double fc, double rate) { return 1.0 - det_exp(-TWO_PI * fc / rate); }

// Short linear fade over the last `frames` values, so a one-shot ends at 0.
void fade_tail(Wave& w, int frames) {
    const int n = static_cast<int>(w.size());
    frames = std::min(frames, n);
    for (int i = 0; i < frames; ++i) w[n - 1 - i] *= static_cast<double>(i) / frames;
}

// tanh by the deterministic exponential: soft saturation for the kick.
double soft_clip(double x) {
    const double e = det_exp(-2.0 * x);
    return (1.0 - e) / (1.0 + e);
}

}  // namespace

Wave pulse_cycle(int cycle_len, double duty, int harmonics) {
    Wave w(cycle_len);
    for (int i = 0; i < cycle_len; ++i) w[i] = pulse_at(static_cast<double>(i) / cycle_len, duty, harmonics);
    normalise(w);
    return w;
}

Wave pwm_lead(int cycle_len, int cycles, int harmonics) {
    Wave w(static_cast<size_t>(cycle_len) * cycles);
    for (int c = 0; c < cycles; ++c) {
        const double sweep = 0.5 - 0.5 * det_cos(TWO_PI * c / cycles);  // 0 -> 1 -> 0
        const double duty = 0.5 - 0.36 * sweep;
        for (int i = 0; i < cycle_len; ++i)
            w[static_cast<size_t>(c) * cycle_len + i] = pulse_at(static_cast<double>(i) / cycle_len, duty, harmonics);
    }
    normalise(w);
    return w;
}

Wave bass_cycle(int cycle_len, int harmonics) {
    Wave w(cycle_len);
    for (int i = 0; i < cycle_len; ++i) {
        const double t = static_cast<double>(i) / cycle_len;
        double sum = 0.0;
        for (int n = 1; n <= harmonics; ++n) {
            const double saw = 2.0 / (n * PI);
            const double square = (n % 2) ? 4.0 / (n * PI) : 0.0;
            const double rolloff = 1.0 / (1.0 + (n / 10.0) * (n / 10.0));
            sum += (0.7 * saw + 0.35 * square) * rolloff * sigma(n, harmonics) * det_sin(TWO_PI * n * t);
        }
        w[i] = sum;
    }
    normalise(w);
    return w;
}

Wave pad_wave(int cycle_len, int length, int harmonics) {
    // Three saws a few cents apart; fixed start phases so they do not peak together.
    const double detune[3] = {1.0, 1.0045, 0.9962};
    const double phase[3] = {0.0, 0.37, 0.71};
    const double gain[3] = {1.0, 0.8, 0.8};
    Wave w(length);
    for (int i = 0; i < length; ++i) {
        double sum = 0.0;
        for (int s = 0; s < 3; ++s) {
            const double t = static_cast<double>(i) * detune[s] / cycle_len + phase[s];
            for (int n = 1; n <= harmonics; ++n) {
                const double amp = gain[s] / (n * std::sqrt(static_cast<double>(n)));  // 1/n^1.5: soft top
                sum += amp * det_sin(TWO_PI * n * t);
            }
        }
        w[i] = sum;
    }
    normalise(w);
    return w;
}

Wave kick(double rate) {
    const int length = static_cast<int>(0.42 * rate);
    Wave w(length);
    double phase = 0.0;
    for (int i = 0; i < length; ++i) {
        const double t = i / rate;
        const double freq = 46.0 + 120.0 * det_exp(-t / 0.032) + 420.0 * det_exp(-t / 0.004);
        phase += freq / rate;
        const double amp = det_exp(-t / 0.2) * std::min(1.0, 0.55 + t / 0.002);
        w[i] = soft_clip(1.8 * amp * det_sin(TWO_PI * phase)) / soft_clip(1.8);
    }
    fade_tail(w, static_cast<int>(0.02 * rate));
    return w;
}

Wave snare(double rate) {
    const int length = static_cast<int>(0.30 * rate);
    Wave w(length);
    Noise noise(0x5EED5A4Eu);
    const double hp = lowpass_coeff(900.0, rate), lp = lowpass_coeff(7500.0, rate);
    double hp_state = 0.0, lp_state = 0.0;
    for (int i = 0; i < length; ++i) {
        const double t = i / rate;
        const double tone = 0.7 * det_sin(TWO_PI * 188.0 * t) * det_exp(-t / 0.045) +
                            0.3 * det_sin(TWO_PI * 331.0 * t) * det_exp(-t / 0.028);
        const double n = noise.next();
        hp_state += hp * (n - hp_state);
        lp_state += lp * ((n - hp_state) - lp_state);
        w[i] = 0.55 * tone + 0.9 * lp_state * det_exp(-t / 0.085);
    }
    normalise(w);
    fade_tail(w, static_cast<int>(0.02 * rate));
    return w;
}

Wave hihat(double rate, double decay_s, double length_s, uint32_t seed) {
    const int length = static_cast<int>(length_s * rate);
    Wave w(length);
    Noise noise(seed);
    const double lp = lowpass_coeff(6000.0, rate);
    double lp_state = 0.0;
    for (int i = 0; i < length; ++i) {
        const double t = i / rate;
        const double n = noise.next();
        lp_state += lp * (n - lp_state);
        const double attack = std::min(1.0, t / 0.0006);
        w[i] = (n - lp_state) * det_exp(-t / decay_s) * attack;  // high-passed noise
    }
    normalise(w);
    fade_tail(w, static_cast<int>(0.01 * rate));
    return w;
}

std::vector<int16_t> to_pcm(const Wave& wave, double peak, bool sixteen_bit) {
    std::vector<int16_t> out(wave.size());
    for (size_t i = 0; i < wave.size(); ++i) {
        const double scale = sixteen_bit ? 32767.0 : 127.0;
        double v = std::floor(wave[i] * peak * scale + 0.5);
        v = std::clamp(v, -scale - 1.0, scale);
        out[i] = static_cast<int16_t>(sixteen_bit ? v : v * 256.0);
    }
    return out;
}

}  // namespace compose
