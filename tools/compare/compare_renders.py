#!/usr/bin/env python3
"""Compare two renders of the same module, or make a copy of a module with one
channel left sounding. Standard library only; WAV files 16-bit stereo.

  compare_renders.py rms OURS.wav OTHER.wav [--seconds S] [--window W]
      Pearson correlation of the RMS-over-time curves (W-second windows, 0.5 by
      default): mono, per output side, and with the other render's sides
      swapped; and the ratio of the overall levels (ours / other).
  compare_renders.py events OURS.wav OTHER.wav [--seconds S]
      20 ms windows whose levels differ by more than 6 dB once the overall
      level ratio is taken out, while the louder one is above 5% of the peak;
      prints the share of such windows and the stretches they form.
  compare_renders.py solo IN.xm OUT.xm CHANNEL
      OUT.xm is IN.xm with every other channel's cells emptied except their
      position, speed and global-volume effects (B, D, F, G, H, E6x, EEx), so
      that any player renders CHANNEL alone with the song's own timing.

Panning: 255 is the right (second) output value, as in the other players, so
renders correlate best per side straight; a high swapped figure with a low
straight one means one render is mirrored. The rms command shows both.
"""
import argparse
import array
import math
import struct
import sys
import wave


def read_wav(path, seconds):
    with wave.open(path, 'rb') as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 2:
            sys.exit("%s: need 16-bit stereo PCM (convert with: sox IN -b 16 OUT.wav)" % path)
        frames = w.getnframes()
        if seconds is not None:
            frames = min(frames, int(seconds * w.getframerate()))
        data = array.array('h')
        data.frombytes(w.readframes(frames))
        if sys.byteorder == 'big':
            data.byteswap()
        return data, w.getframerate()


def window_rms(data, frames_per_window):
    """Per window: (rms of both sides, rms of the first side, rms of the second)."""
    out = []
    step = 2 * frames_per_window
    for start in range(0, len(data) - step + 1, step):
        chunk = data[start:start + step]
        first = sum(x * x for x in chunk[0::2])
        second = sum(x * x for x in chunk[1::2])
        out.append((math.sqrt((first + second) / step), math.sqrt(first / frames_per_window),
                    math.sqrt(second / frames_per_window)))
    return out


def pearson(a, b):
    n = min(len(a), len(b))
    a, b = a[:n], b[:n]
    if n < 2:
        return float('nan')
    ma, mb = sum(a) / n, sum(b) / n
    sab = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    saa = sum((x - ma) ** 2 for x in a)
    sbb = sum((y - mb) ** 2 for y in b)
    return sab / math.sqrt(saa * sbb) if saa > 0 and sbb > 0 else float('nan')


def cmd_rms(args):
    a, rate = read_wav(args.ours, args.seconds)
    b, _ = read_wav(args.other, args.seconds)
    win = int(args.window * rate)
    ra, rb = window_rms(a, win), window_rms(b, win)
    col = lambda r, k: [x[k] for x in r]
    level = sum(col(ra, 0)) / max(sum(col(rb, 0)), 1e-9)
    print("mono %.3f  first/first %.3f  second/second %.3f  first/second %.3f  second/first %.3f  "
          "level ratio %.2f" % (pearson(col(ra, 0), col(rb, 0)), pearson(col(ra, 1), col(rb, 1)),
                                pearson(col(ra, 2), col(rb, 2)), pearson(col(ra, 1), col(rb, 2)),
                                pearson(col(ra, 2), col(rb, 1)), level))


def cmd_events(args):
    a, rate = read_wav(args.ours, args.seconds)
    b, _ = read_wav(args.other, args.seconds)
    win = int(0.02 * rate)
    ra = [x[0] for x in window_rms(a, win)]
    rb = [x[0] for x in window_rms(b, win)]
    n = min(len(ra), len(rb))
    ra, rb = ra[:n], rb[:n]
    gain = sum(ra) / max(sum(rb), 1e-9)
    rb = [x * gain for x in rb]
    peak = max(max(ra, default=0), max(rb, default=0), 1e-9)
    loud = [max(x, y) > 0.05 * peak for x, y in zip(ra, rb)]
    bad = [l and abs(math.log2(max(x, 1) / max(y, 1))) > 1 for l, x, y in zip(loud, ra, rb)]
    print("%d of %d loud 20 ms windows differ by more than 6 dB (%.3f)"
          % (sum(bad), sum(loud), sum(bad) / max(sum(loud), 1)))
    k = 0
    while k < n:
        if not bad[k]:
            k += 1
            continue
        j = k
        while j < n and any(bad[j:j + 3]):
            j += 1
        print("  %7.2f .. %7.2f s   ours %6.0f   other %6.0f"
              % (k * 0.02, j * 0.02, sum(ra[k:j]) / (j - k), sum(rb[k:j]) / (j - k)))
        k = j


def cmd_solo(args):
    d = open(args.input, 'rb').read()
    if d[:17] != b'Extended Module: ':
        sys.exit("%s: not an XM file" % args.input)
    header_size = struct.unpack_from('<I', d, 60)[0]
    channels, patterns = struct.unpack_from('<HH', d, 68)
    if not 0 <= args.channel < channels:
        sys.exit("%s: channel %d out of 0..%d" % (args.input, args.channel, channels - 1))
    out = bytearray(d[:60 + header_size])
    off = 60 + header_size
    for _ in range(patterns):
        head_len, packing, rows, packed = struct.unpack_from('<IBHH', d, off)
        data = d[off + head_len:off + head_len + packed]
        cells, i = [], 0
        while i < len(data):
            flags = data[i]
            if flags & 0x80:
                i += 1
                cell = [0] * 5
                for k in range(5):
                    if flags & (1 << k):
                        cell[k] = data[i] if i < len(data) else 0
                        i += 1
            else:
                cell = list(data[i:i + 5]) + [0] * max(0, i + 5 - len(data))
                i += 5
            cells.append(cell)
        new = bytearray()
        for index, cell in enumerate(cells):
            if index % channels != args.channel:
                effect, param = cell[3], cell[4]
                keep = effect in (11, 13, 15, 16, 17) or (effect == 14 and param >> 4 in (6, 14))
                cell = [0, 0, 0, effect, param] if keep else [0] * 5
            new += bytes(cell)
        out += struct.pack('<IBHH', head_len, packing, rows, len(new))
        out += d[off + 9:off + head_len] + new
        off += head_len + packed
    out += d[off:]
    open(args.output, 'wb').write(out)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest='command', required=True)
    for name in ('rms', 'events'):
        s = sub.add_parser(name)
        s.add_argument('ours')
        s.add_argument('other')
        s.add_argument('--seconds', type=float, default=None)
        if name == 'rms':
            s.add_argument('--window', type=float, default=0.5)
    s = sub.add_parser('solo')
    s.add_argument('input')
    s.add_argument('output')
    s.add_argument('channel', type=int)
    args = p.parse_args()
    {'rms': cmd_rms, 'events': cmd_events, 'solo': cmd_solo}[args.command](args)


if __name__ == '__main__':
    main()
