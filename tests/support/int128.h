// int128.h — a signed 128-bit integer for the tests' reference models, on
// targets whose compiler has no __int128 (32-bit ones): two 64-bit halves in
// two's complement, wrapping like the built-in type, with the operations
// the models use (+, -, *, / truncating toward zero, shifts, &, ordering).
// Plainness over speed: division goes bit by bit. XM_INT128_PORTABLE
// selects this class where __int128 exists too, to check one against the
// other.
#pragma once

#include <cstdint>
#include <type_traits>

#if defined(__SIZEOF_INT128__) && !defined(XM_INT128_PORTABLE)
using xm_int128 = __int128;
#else
class XmInt128 {
 public:
  constexpr XmInt128() = default;
  template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  constexpr XmInt128(T v)  // NOLINT: converts like a built-in integer
      : lo_(static_cast<uint64_t>(v)), hi_(std::is_signed_v<T> && v < 0 ? ~uint64_t{0} : 0) {}
  template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  constexpr explicit operator T() const {
    return static_cast<T>(lo_);
  }

  friend constexpr XmInt128 operator+(XmInt128 a, XmInt128 b) {
    const uint64_t lo = a.lo_ + b.lo_;
    return make(lo, a.hi_ + b.hi_ + (lo < a.lo_ ? 1 : 0));
  }
  friend constexpr XmInt128 operator-(XmInt128 a) { return XmInt128{} - a; }
  friend constexpr XmInt128 operator-(XmInt128 a, XmInt128 b) {
    return make(a.lo_ - b.lo_, a.hi_ - b.hi_ - (a.lo_ < b.lo_ ? 1 : 0));
  }
  friend constexpr XmInt128 operator*(XmInt128 a, XmInt128 b) {
    XmInt128 p = wide_product(a.lo_, b.lo_);
    p.hi_ += a.lo_ * b.hi_ + a.hi_ * b.lo_;
    return p;
  }
  friend constexpr XmInt128 operator/(XmInt128 a, XmInt128 b) {
    const bool negative = a.negative() != b.negative();
    XmInt128 q = unsigned_quotient(a.negative() ? -a : a, b.negative() ? -b : b);
    return negative ? -q : q;
  }
  friend constexpr XmInt128 operator&(XmInt128 a, XmInt128 b) { return make(a.lo_ & b.lo_, a.hi_ & b.hi_); }
  friend constexpr XmInt128 operator<<(XmInt128 a, int n) {
    if (n == 0) return a;
    if (n >= 64) return make(0, a.lo_ << (n - 64));
    return make(a.lo_ << n, (a.hi_ << n) | (a.lo_ >> (64 - n)));
  }
  friend constexpr XmInt128 operator>>(XmInt128 a, int n) {  // arithmetic, as for signed built-ins
    const uint64_t fill = a.negative() ? ~uint64_t{0} : 0;
    if (n == 0) return a;
    if (n >= 64) return make(n == 64 ? a.hi_ : static_cast<uint64_t>(static_cast<int64_t>(a.hi_) >> (n - 64)), fill);
    return make((a.lo_ >> n) | (a.hi_ << (64 - n)), static_cast<uint64_t>(static_cast<int64_t>(a.hi_) >> n));
  }
  XmInt128& operator+=(XmInt128 b) { return *this = *this + b; }
  XmInt128& operator-=(XmInt128 b) { return *this = *this - b; }

  friend constexpr bool operator==(XmInt128 a, XmInt128 b) { return a.lo_ == b.lo_ && a.hi_ == b.hi_; }
  friend constexpr bool operator<(XmInt128 a, XmInt128 b) {
    const int64_t ah = static_cast<int64_t>(a.hi_), bh = static_cast<int64_t>(b.hi_);
    return ah != bh ? ah < bh : a.lo_ < b.lo_;
  }
  friend constexpr bool operator>(XmInt128 a, XmInt128 b) { return b < a; }
  friend constexpr bool operator<=(XmInt128 a, XmInt128 b) { return !(b < a); }
  friend constexpr bool operator>=(XmInt128 a, XmInt128 b) { return !(a < b); }

 private:
  static constexpr XmInt128 make(uint64_t lo, uint64_t hi) {
    XmInt128 r;
    r.lo_ = lo;
    r.hi_ = hi;
    return r;
  }
  constexpr bool negative() const { return (hi_ >> 63) != 0; }
  // The full product of two 64-bit halves, from 32-bit pieces.
  static constexpr XmInt128 wide_product(uint64_t a, uint64_t b) {
    const uint64_t a0 = a & 0xFFFFFFFF, a1 = a >> 32, b0 = b & 0xFFFFFFFF, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFF) + (p10 & 0xFFFFFFFF);
    return make((middle << 32) | (p00 & 0xFFFFFFFF), p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32));
  }
  // Quotient of two values read as unsigned, by shifting and subtracting.
  static constexpr XmInt128 unsigned_quotient(XmInt128 n, XmInt128 d) {
    XmInt128 q, r;
    for (int bit = 127; bit >= 0; --bit) {
      r = r << 1;
      r.lo_ |= (bit >= 64 ? n.hi_ >> (bit - 64) : n.lo_ >> bit) & 1;
      if (!unsigned_less(r, d)) {
        r = r - d;
        if (bit >= 64) q.hi_ |= uint64_t{1} << (bit - 64);
        else q.lo_ |= uint64_t{1} << bit;
      }
    }
    return q;
  }
  static constexpr bool unsigned_less(XmInt128 a, XmInt128 b) { return a.hi_ != b.hi_ ? a.hi_ < b.hi_ : a.lo_ < b.lo_; }

  uint64_t lo_ = 0, hi_ = 0;
};
using xm_int128 = XmInt128;
#endif
