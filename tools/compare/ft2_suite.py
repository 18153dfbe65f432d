#!/usr/bin/env python3
"""ft2_suite.py: the FastTracker 2 behaviour modules rendered in both of
xmplay's readings and compared with openmpt123, one row per module.

  ft2_suite.py --xmplay build/bin/xmplay [--suite DIR] [--work DIR]
               [--seconds 30] [--only NAME ...] [--reading both|standard|ft2]
               [--openmpt-finetunes whole|ft2]

Columns, per reading (std: the standard reading, ft2: --ft2):
  r      Pearson correlation of the rms-over-time curves (0.5 s windows, both
         sides summed) against openmpt123's render (--filter 2, 44100 Hz);
  r.1    the same over 0.1 s windows (read it for the short modules below);
  lr     for the two-sided modules (the left side is the player's, the right
         side FT2's recording): the correlation of the two sides' rms curves
         over 20 ms windows;
  lrres  the two sides' rms curves apart: mean |left - right| over the mean
         of both (0 when alike);
  peak   the largest absolute sample value (for the modules meant silent);
  held   the level held through the render: the 90th percentile of the
         20 ms windows' peaks (short clicks left out).
A last column says what openmpt123's render lets r judge:
  r      r judges the module (its level moves over at least 4 windows);
  silent openmpt123's render holds silence (fewer than 4% of its 20 ms
         windows reach 1% of full scale): the module is judged by our held
         level instead (silent when below 1% of full scale);
  short  openmpt123's render is shorter than 2 s: fewer than 4 windows, too
         few for r; the summary counts r.1 >= 0.99 for them instead;
  flat   the level curve (of 0.1 s windows for a short render) is flat: its
         standard deviation is under 2% of its mean; the module changes
         pitch, not level, and r is noise.
openmpt123's renders are kept in --work (default /tmp/ft2-suite) and made
again only when missing. With --openmpt-finetunes ft2, openmpt123 renders a
copy of each linear-frequency module whose sample finetunes have their low
three bits dropped, as FT2 plays them and openmpt123 does not: the recordings
inside the modules (finetune -28 mostly) then play at FT2's pitch in both
players, and r no longer measures how a recording drifts against the player's
side after a retrigger. Summary lines count r >= 0.99 and >= 0.95 per
reading, over every module and over those whose names do not end in _old,
and give the median and the minimum r. With --suite ../shared/xm it compares
the real modules the same way.
Needs openmpt123 (Debian package openmpt123).
"""
import argparse
import array
import math
import os
import struct
import subprocess
import sys
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from compare_renders import pearson, read_wav, window_rms  # noqa: E402

RATE = 44100


def render_ours(xmplay, module, out, seconds, ft2):
    cmd = [xmplay, '-q', '--force', '--rate', str(RATE), '-t', str(seconds), '-o', out, module]
    if ft2:
        cmd.insert(1, '--ft2')
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def render_openmpt(module, out, seconds):
    if os.path.exists(out):
        return
    tmp = out[:-4] + '.part.wav'
    subprocess.run(['openmpt123', '--quiet', '--batch', '--samplerate', str(RATE), '--filter', '2',
                    '--no-float', '--dither', '0', '--end-time', str(seconds), '-o', tmp, '--force', module],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.replace(tmp, out)


def ft2_finetune_copy(module, out):
    """A copy of `module` whose sample finetunes have FT2's linear-frequency
    precision (low three bits dropped); Amiga-frequency modules unchanged."""
    d = bytearray(open(module, 'rb').read())
    header_size = struct.unpack_from('<I', d, 60)[0]
    patterns, instruments, flags = struct.unpack_from('<HHH', d, 70)
    off = 60 + header_size
    for _ in range(patterns):
        head_len, = struct.unpack_from('<I', d, off)
        packed, = struct.unpack_from('<H', d, off + 7)
        off += head_len + packed
    for _ in range(instruments if flags & 1 else 0):
        if off + 29 > len(d):
            break
        size, = struct.unpack_from('<I', d, off)
        samples, = struct.unpack_from('<H', d, off + 27)
        sample_header = struct.unpack_from('<I', d, off + 29)[0] if samples else 0
        off += size
        data = 0
        for _ in range(samples):
            if off + 14 > len(d):
                break
            data += struct.unpack_from('<I', d, off)[0]
            struct.pack_into('<b', d, off + 13, struct.unpack_from('<b', d, off + 13)[0] & ~7)
            off += sample_header
        off += data
    with open(out, 'wb') as f:
        f.write(d)


def sides_apart(data):
    """(correlation, residual) of the left and right rms curves, 20 ms windows."""
    win = RATE // 50
    rms = window_rms(data, win)
    left = [x[1] for x in rms]
    right = [x[2] for x in rms]
    total = sum(left) + sum(right)
    residual = sum(abs(a - b) for a, b in zip(left, right)) / (total / 2) if total > 0 else 0.0
    return pearson(left, right), residual


SILENT_BOUND = 328  # 1% of full scale


def held_level(data):
    """The 90th percentile of the 20 ms windows' peaks (both sides)."""
    step = 2 * (RATE // 50)
    peaks = sorted(max(abs(v) for v in data[i:i + step]) for i in range(0, len(data) - step + 1, step))
    return peaks[int(len(peaks) * 0.9)] if peaks else 0


def loud_share(data):
    """The share of 20 ms windows whose peak reaches SILENT_BOUND."""
    step = 2 * (RATE // 50)
    peaks = [max(abs(v) for v in data[i:i + step]) for i in range(0, len(data) - step + 1, step)]
    return sum(p >= SILENT_BOUND for p in peaks) / len(peaks) if peaks else 0.0


def judge(data, rms):
    """What openmpt123's render lets r judge: 'r', 'silent', 'short' or 'flat'."""
    if loud_share(data) < 0.04:
        return 'silent'
    short = len(rms) < 4
    if short:
        rms = [x[0] for x in window_rms(data, RATE // 10)]
    mean = sum(rms) / len(rms) if rms else 0.0
    spread = math.sqrt(sum((x - mean) ** 2 for x in rms) / len(rms)) if rms else 0.0
    if spread < 0.02 * mean:
        return 'flat'
    return 'short' if short else 'r'


def measure(path, other):
    data, _ = read_wav(path, None)
    r, r_tenth = (pearson([x[0] for x in window_rms(data, w)], [x[0] for x in window_rms(other, w)])
                  for w in (RATE // 2, RATE // 10))
    lr, res = sides_apart(data)
    peak = max((abs(v) for v in data), default=0)
    return r, r_tenth, lr, res, peak, held_level(data)


def fmt(v):
    return '   nan' if v != v else '%6.3f' % v


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--xmplay', required=True)
    ap.add_argument('--suite', default=os.path.join(HERE, '..', '..', '..', 'shared', 'ft2-tests'))
    ap.add_argument('--work', default='/tmp/ft2-suite')
    ap.add_argument('--seconds', type=float, default=30)
    ap.add_argument('--only', nargs='*', default=None, help='module names (without .xm) to run')
    ap.add_argument('--reading', choices=['both', 'standard', 'ft2'], default='both')
    ap.add_argument('--openmpt-finetunes', choices=['whole', 'ft2'], default='whole',
                    help="ft2: openmpt123 plays the sample finetunes with FT2's precision")
    args = ap.parse_args()
    if not os.path.isdir(args.suite):
        sys.exit('ft2_suite: no suite folder at %s' % args.suite)
    os.makedirs(args.work, exist_ok=True)
    readings = {'both': [False, True], 'standard': [False], 'ft2': [True]}[args.reading]
    names = sorted((f for f in os.listdir(args.suite) if f.lower().endswith('.xm')), key=str.lower)
    if args.only:
        wanted = {n.lower() for n in args.only}
        names = [n for n in names if n[:-3].lower() in wanted]
    head = '%-28s' % 'module'
    for ft2 in readings:
        tag = 'ft2' if ft2 else 'std'
        head += '  %6s %6s %6s %6s %6s %6s' % (tag + ' r', 'r.1', 'lr', 'lrres', 'peak', 'held')
    print(head + '  judged by')
    counts = {ft2: [0, 0, 0, 0] for ft2 in readings}  # r>=.99, r>=.95 over all; the same without _old
    rs = {ft2: [] for ft2 in readings}  # every r that is a number
    judged = {ft2: {} for ft2 in readings}  # per judge kind (without _old): [modules, passing]
    for name in names:
        module = os.path.join(args.suite, name)
        if args.openmpt_finetunes == 'ft2':
            other = os.path.join(args.work, name + '.openmpt-ft2-finetunes.wav')
            if not os.path.exists(other):
                copy = os.path.join(args.work, 'ft2-finetunes-' + name)
                ft2_finetune_copy(module, copy)
                render_openmpt(copy, other, args.seconds)
                os.remove(copy)
        else:
            other = os.path.join(args.work, name + '.openmpt.wav')
            render_openmpt(module, other, args.seconds)
        odata, _ = read_wav(other, None)
        orms = [x[0] for x in window_rms(odata, RATE // 2)]
        kind = judge(odata, orms)
        old = name[:-3].endswith('_old')
        row = '%-28s' % name[:-3]
        for ft2 in readings:
            ours = os.path.join(args.work, name + ('.ft2' if ft2 else '.std') + '.wav')
            render_ours(args.xmplay, module, ours, args.seconds, ft2)
            r, r_tenth, lr, res, peak, held = measure(ours, odata)
            row += '  %s %s %s %s %6d %6d' % (fmt(r), fmt(r_tenth), fmt(lr), fmt(res), peak, held)
            if r == r:
                rs[ft2].append(r)
            if not old:
                judging = r_tenth if kind == 'short' else r
                passing = held < SILENT_BOUND if kind == 'silent' else (judging == judging and judging >= 0.99)
                tally = judged[ft2].setdefault(kind, [0, 0])
                tally[0] += 1
                tally[1] += passing
            for i, bound in enumerate((0.99, 0.95)):
                if r == r and r >= bound:
                    counts[ft2][i] += 1
                    if not old:
                        counts[ft2][2 + i] += 1
        print(row + '  ' + kind, flush=True)
    for ft2 in readings:
        c = counts[ft2]
        r = sorted(rs[ft2])
        median = (r[(len(r) - 1) // 2] + r[len(r) // 2]) / 2 if r else float('nan')
        print('%s: r >= 0.99 on %d, r >= 0.95 on %d of %d; without _old: %d and %d; median r %s, minimum %s' %
              ('ft2' if ft2 else 'standard', c[0], c[1], len(names), c[2], c[3], fmt(median).strip(),
               fmt(r[0] if r else float('nan')).strip()))
        parts = []
        for kind in ('r', 'silent', 'short', 'flat'):
            if kind in judged[ft2]:
                total, passing = judged[ft2][kind]
                what = {'silent': 'silent', 'short': 'r.1 >= 0.99'}.get(kind, 'r >= 0.99')
                parts.append('%s %d of %d (%s)' % (kind, passing, total, what))
        print('%s, without _old, by what judges them: %s' % ('ft2' if ft2 else 'standard', '; '.join(parts)))


if __name__ == '__main__':
    main()
