// Sample synthesis for the demo tune: one small function per sound.
// Every function returns values in -1..1 (peak-normalised where it says so);
// to_pcm turns them into the 16-bit values the XM writer stores.
// Pitch convention: cell note C-4 with relative note 0 plays a sample at
// 8363 Hz, so a cycle of 32 values is C-4 (261.3 Hz, 2 cents flat of C4);
// a cycle of 32 * 2^k values needs relative note +12k.
#pragma once

#include <cstdint>
#include <vector>

namespace compose {

inline constexpr double C4_RATE = 8363.0;           // Hz, sample rate at C-4, relative note 0
inline constexpr double DRUM_RATE = 4.0 * C4_RATE;  // Hz, drums: rendered here, relative note +24

using Wave = std::vector<double>;

// One cycle of a band-limited pulse of the given duty (0..1), with
// `harmonics` partials and sigma-smoothed edges; peak 1.
Wave pulse_cycle(int cycle_len, double duty, int harmonics);

// `cycles` cycles of a band-limited pulse whose duty sweeps 0.5 -> 0.14 -> 0.5
// once over the whole wave (pulse-width modulation that loops seamlessly).
Wave pwm_lead(int cycle_len, int cycles, int harmonics);

// One cycle of a saw and square blend with a soft top end; peak 1.
Wave bass_cycle(int cycle_len, int harmonics);

// A soft pad: three detuned saws with a steep roll-off, `length` values, peak 1.
// The detuning beats slowly; the wave is made for a ping-pong loop.
Wave pad_wave(int cycle_len, int length, int harmonics);

// Drum one-shots at `rate` Hz, ending in silence.
Wave kick(double rate);
Wave snare(double rate);
Wave hihat(double rate, double decay_s, double length_s, uint32_t seed);

// Scale by `peak` (0..1 of full scale), round to nearest and clamp to int16.
// For an 8-bit sample the value is rounded to a multiple of 256 first, so
// what the writer stores is exactly what was synthesised.
std::vector<int16_t> to_pcm(const Wave& wave, double peak, bool sixteen_bit);

}  // namespace compose
