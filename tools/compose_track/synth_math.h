// Deterministic sine and exponential for the sample synthesiser.
// Owns only pure functions built from IEEE-754 additions, multiplications and
// exact scalings, so track.xm has the same bytes with every C library
// (the C library's sin/exp may differ in the last place between platforms).
#pragma once

#include <cmath>
#include <cstdint>

namespace compose {

inline constexpr double PI = 3.14159265358979323846;
inline constexpr double TWO_PI = 2.0 * PI;

// sin(x) for any finite x: reduce to [-pi, pi], fold into [-pi/2, pi/2], then
// a Taylor polynomial to x^17 (error below 1e-13 there, far under one 16-bit step).
inline double det_sin(double x) {
    const double turns = std::floor(x / TWO_PI + 0.5);
    double r = x - turns * TWO_PI;
    if (r > PI / 2) r = PI - r;
    else if (r < -PI / 2) r = -PI - r;
    const double r2 = r * r;
    double p = 1.0 / 355687428096000.0;   // 1/17!
    p = -1.0 / 1307674368000.0 + r2 * p;  // 1/15!
    p = 1.0 / 6227020800.0 + r2 * p;      // 1/13!
    p = -1.0 / 39916800.0 + r2 * p;       // 1/11!
    p = 1.0 / 362880.0 + r2 * p;          // 1/9!
    p = -1.0 / 5040.0 + r2 * p;           // 1/7!
    p = 1.0 / 120.0 + r2 * p;             // 1/5!
    p = -1.0 / 6.0 + r2 * p;              // 1/3!
    p = 1.0 + r2 * p;
    return r * p;
}

inline double det_cos(double x) { return det_sin(x + PI / 2); }

// 2^x: split into integer and fraction, e^(f ln 2) by Taylor to degree 16
// (f ln 2 < 0.7: error below 1e-15), then an exact power-of-two scaling.
inline double det_exp2(double x) {
    if (x < -1000.0) return 0.0;
    const double k = std::floor(x);
    const double y = (x - k) * 0.69314718055994530942;
    double term = 1.0, sum = 1.0;
    for (int n = 1; n <= 16; ++n) {
        term = term * y / n;
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(k));
}

inline double det_exp(double x) { return det_exp2(x * 1.44269504088896340736); }

// A fixed xorshift32 generator: the noise of the drums is the same on every build.
struct Noise {
    uint32_t state;
    explicit Noise(uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {}
    // uniform in [-1, 1)
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

}  // namespace compose
