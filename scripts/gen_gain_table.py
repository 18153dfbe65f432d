#!/usr/bin/env python3
"""Writes player/mix/gain_table.cpp: the output gain factors 10^(n / 200)
for n = -400..200 (gains of -40.0 dB to +20.0 dB in steps of 0.1 dB), each
the single-precision value nearest to the exact power (ties to even), as
hex-float literals. Made once and committed: a factor computed by the C
library's pow at run time would differ in its last bits between platforms.
Run from the repository's root: python3 scripts/gen_gain_table.py"""
import decimal
import struct
import sys

LOWEST, HIGHEST = -400, 200  # tenths of a dB

decimal.getcontext().prec = 60


def f32(x: float) -> float:
    return struct.unpack("<f", struct.pack("<f", x))[0]


def neighbours(f: float):
    bits = struct.unpack("<I", struct.pack("<f", f))[0]
    return [struct.unpack("<f", struct.pack("<I", b))[0] for b in (bits - 1, bits, bits + 1)]


def nearest_float(exact: decimal.Decimal) -> float:
    # The double nearest to the exact value, narrowed, is the answer or a
    # neighbour of it (double rounding): the closest of the three wins.
    best = None
    for c in neighbours(f32(float(exact))):
        err = abs(decimal.Decimal(c) - exact)
        bits = struct.unpack("<I", struct.pack("<f", c))[0]
        key = (err, bits & 1)  # a tie goes to the even significand
        if best is None or key < best[0]:
            best = (key, c)
    return best[1]


def literal(f: float) -> str:
    # Six hex digits hold a float's 24-bit significand; every literal keeps
    # them all, so the columns line up.
    mantissa, exponent = f.hex().split("p")
    assert mantissa[10:].strip("0") == ""
    return f"{mantissa[:10]}p{exponent}f"


def main() -> int:
    values = []
    for n in range(LOWEST, HIGHEST + 1):
        exact = decimal.Decimal(10) ** (decimal.Decimal(n) / decimal.Decimal(200))
        values.append(nearest_float(exact))
    assert values[-LOWEST] == 1.0
    lines = [
        "// gain_table.cpp — written by scripts/gen_gain_table.py; do not edit.",
        "// GAIN_FACTORS[n + 400] is 10^(n / 200), the factor of a gain of n tenths",
        "// of a dB (n = -400..200), as the nearest single-precision value.",
        '#include "mix/mix_output.h"',
        "",
        "namespace xmplayer {",
        "",
        "// clang-format off",
        f"const float GAIN_FACTORS[GAIN_TENTHS_MAX - GAIN_TENTHS_MIN + 1] = {{",
    ]
    row = []
    for v in values:
        row.append(literal(v))
        if len(row) == 6:
            lines.append("    " + ", ".join(row) + ",")
            row = []
    if row:
        lines.append("    " + ", ".join(row) + ",")
    lines += ["};", "// clang-format on", "", "}  // namespace xmplayer", ""]
    with open("player/mix/gain_table.cpp", "w") as out:
        out.write("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
