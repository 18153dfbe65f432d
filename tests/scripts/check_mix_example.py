#!/usr/bin/env python3
"""The two-module example mixes exactly: its WAV must equal the sum of the
music's and the jingle's own `xmplay -o` renders, the jingle shifted to its
start frame, each value clamped to 16 bits, over one pass of the music."""
import argparse
import array
import os
import subprocess
import sys
import tempfile

HEADER = 44


def pcm(path):
    data = open(path, "rb").read()
    values = array.array("h")
    values.frombytes(data[HEADER:])
    if sys.byteorder != "little":
        values.byteswap()
    return data[:HEADER], values


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--example", required=True)
    p.add_argument("--xmplay", required=True)
    p.add_argument("--music", required=True)
    p.add_argument("--jingle", required=True)
    p.add_argument("--start-seconds", type=int, default=2)
    p.add_argument("--rate", type=int, default=44100)
    args = p.parse_args()
    with tempfile.TemporaryDirectory() as work:
        music_wav = os.path.join(work, "music.wav")
        jingle_wav = os.path.join(work, "jingle.wav")
        mixed_wav = os.path.join(work, "mixed.wav")
        subprocess.run([args.xmplay, "-q", "-o", music_wav, args.music], check=True)
        subprocess.run([args.xmplay, "-q", "-o", jingle_wav, args.jingle], check=True)
        subprocess.run([args.example, args.music, args.jingle, mixed_wav, str(args.start_seconds)], check=True)
        header, want = pcm(music_wav)
        _, jingle = pcm(jingle_wav)
        start = 2 * args.start_seconds * args.rate
        for i in range(min(len(jingle), max(0, len(want) - start))):
            want[start + i] = max(-32768, min(32767, want[start + i] + jingle[i]))
        got_header, got = pcm(mixed_wav)
        if got_header != header:
            print(f"{mixed_wav}: the WAV header differs from xmplay's for the music")
            return 1
        if got != want:
            first = next(i for i in range(min(len(got), len(want))) if got[i] != want[i]) \
                if len(got) == len(want) else min(len(got), len(want))
            print(f"the mix differs from the sum of the two renders from value {first} "
                  f"(frame {first // 2}; {len(got)} values, {len(want)} expected)")
            return 1
        print(f"mix equal to the clamped sum: {len(got) // 2} frames, jingle from frame {start // 2}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
