#!/usr/bin/env python3
"""ft2_suite_variants.py: openmpt123's renders of the FastTracker 2 behaviour
modules and of the variants that tests/replay/test_ft2_suite.cpp measures,
so that the test's measures can be checked on another player's output (the
calibration of its tolerances).

  ft2_suite_variants.py [--suite DIR] [--work DIR] [--only NAME ...]

Writes into --work (default /tmp/ft2-other), at 44100 Hz, 30 s at most:
  NAME.xm.openmpt.wav         the module as it is
  NAME.xm.soloC.openmpt.wav   channel C alone (compare_renders.py solo: the
                              other channels keep only their position,
                              speed and global-volume effects)
  NAME.xm.onlyI.openmpt.wav   instrument I alone: every other instrument's
                              sample data zeroed (lengths and loops kept)
(variants for modules of at most 8 channels and 8 instruments), renders
already there are kept. Then run
  XM_FT2_SUITE_OTHER=DIR build/bin/tests_replay --gtest_filter='*Ft2Suite*'
Needs openmpt123 (Debian package openmpt123).
"""
import argparse
import os
import struct
import subprocess
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from compare_renders import cmd_solo  # noqa: E402
from ft2_suite import render_openmpt  # noqa: E402

SECONDS = 30


def sample_data(d):
    """(instrument, offset, bytes) of every sample's data, from the headers."""
    out = []
    at = 60 + struct.unpack_from('<I', d, 60)[0]
    patterns, instruments = struct.unpack_from('<HH', d, 70)
    for _ in range(patterns):
        head, _, _, packed = struct.unpack_from('<IBHH', d, at)
        at += head + packed
    for i in range(1, instruments + 1):
        if at + 29 > len(d):
            break
        size = struct.unpack_from('<I', d, at)[0]
        samples = struct.unpack_from('<H', d, at + 27)[0]
        header = struct.unpack_from('<I', d, at + 29)[0] if samples else 0
        at += size
        lengths = []
        for _ in range(samples):
            lengths.append(struct.unpack_from('<I', d, at)[0])
            at += header
        for n in lengths:
            n = min(n, max(0, len(d) - at))
            out.append((i, at, n))
            at += n
    return out


def keep_instrument(d, keep):
    b = bytearray(d)
    for instrument, offset, n in sample_data(d):
        if instrument != keep:
            b[offset:offset + n] = bytes(n)
    return bytes(b)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--suite', default=os.path.join(HERE, '..', '..', '..', 'shared', 'ft2-tests'))
    ap.add_argument('--work', default='/tmp/ft2-other')
    ap.add_argument('--only', nargs='*', default=None, help='module names (without .xm)')
    args = ap.parse_args()
    if not os.path.isdir(args.suite):
        sys.exit('ft2_suite_variants: no suite folder at %s' % args.suite)
    os.makedirs(args.work, exist_ok=True)
    names = sorted(f[:-3] for f in os.listdir(args.suite) if f.lower().endswith('.xm'))
    if args.only:
        wanted = {n.lower() for n in args.only}
        names = [n for n in names if n.lower() in wanted]
    for name in names:
        module = os.path.join(args.suite, name + '.xm')
        render_openmpt(module, os.path.join(args.work, name + '.xm.openmpt.wav'), SECONDS)
        d = open(module, 'rb').read()
        channels, _, instruments = struct.unpack_from('<HHH', d, 68)
        variants = []
        if channels <= 8:
            for c in range(channels):
                variant = os.path.join(args.work, '%s.solo%d.xm' % (name, c))
                cmd_solo(types.SimpleNamespace(input=module, output=variant, channel=c))
                variants.append(('solo%d' % c, variant))
        if instruments <= 8:
            for i in range(1, instruments + 1):
                variant = os.path.join(args.work, '%s.only%d.xm' % (name, i))
                open(variant, 'wb').write(keep_instrument(d, i))
                variants.append(('only%d' % i, variant))
        for key, variant in variants:
            render_openmpt(variant, os.path.join(args.work, '%s.xm.%s.openmpt.wav' % (name, key)), SECONDS)
            os.remove(variant)
        print(name, len(variants), 'variants', flush=True)


if __name__ == '__main__':
    main()
