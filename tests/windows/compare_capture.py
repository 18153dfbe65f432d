#!/usr/bin/env python3
"""compare_capture.py — what a sound server's monitor recorded against the
offline render of the same module: both 16-bit stereo little-endian raw
PCM at the same rate. The capture starts with the silence recorded before
the program played, and the render may start with silent frames too, so
both are aligned on their first non-zero frame. From there every frame up
to the capture's last non-zero frame must be equal (the end of the capture
is where playback was stopped; frames after it are the server's silence).

A sound server whose client falls behind plays silence meanwhile and then
goes on with the client's next frame: the capture then holds a run of
zero frames where the render has sound, and after it the render's frames
continue exactly where they stopped. With --allow-gaps N up to N such
inserted gaps are accepted and reported; no frame of the program's may be
lost or changed.

Usage: compare_capture.py CAPTURE.raw RENDER.raw [--min-seconds S]
                          [--allow-gaps N] [--rate R]
Exit status 0 when equal (and at least S seconds were compared), 1 otherwise.
"""
import argparse
import sys

FRAME = 4


def first_sound(data, start=0):
    for i in range(start, len(data) - FRAME + 1, FRAME):
        if data[i:i + FRAME] != b"\0\0\0\0":
            return i
    return None


def last_sound(data):
    for i in range(len(data) - FRAME, -FRAME, -FRAME):
        if data[i:i + FRAME] != b"\0\0\0\0":
            return i
    return None


def first_difference(a, b):
    """Index of the first differing frame of two equal-length byte strings."""
    lo, hi = 0, len(a) // FRAME
    # Bisect on equal prefixes: fast on long captures.
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if a[: mid * FRAME] == b[: mid * FRAME]:
            lo = mid
        else:
            hi = mid
    return lo if a[lo * FRAME : (lo + 1) * FRAME] != b[lo * FRAME : (lo + 1) * FRAME] else hi


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("capture")
    parser.add_argument("render")
    parser.add_argument("--min-seconds", type=float, default=0.0)
    parser.add_argument("--allow-gaps", type=int, default=0)
    parser.add_argument("--rate", type=int, default=44100)
    args = parser.parse_args()

    with open(args.capture, "rb") as f:
        capture = f.read()
    with open(args.render, "rb") as f:
        render = f.read()
    capture = capture[: len(capture) // FRAME * FRAME]
    render = render[: len(render) // FRAME * FRAME]

    c0 = first_sound(capture)
    r0 = first_sound(render)
    if c0 is None:
        print(f"{args.capture}: the capture is silent")
        return 1
    if r0 is None:
        print(f"{args.render}: the render is silent")
        return 1
    end = last_sound(capture) + FRAME
    c, r = c0, r0
    gaps = []       # (render frame, frames of silence inserted)
    compared = 0
    while c < end and r < len(render):
        count = min(end - c, len(render) - r) // FRAME
        cap = capture[c : c + count * FRAME]
        ren = render[r : r + count * FRAME]
        if cap == ren:
            compared += count
            break
        bad = first_difference(cap, ren)
        compared += bad
        c += bad * FRAME
        r += bad * FRAME
        resume = first_sound(capture, c)
        zero_run = ((resume if resume is not None else end) - c) // FRAME
        if zero_run == 0 or len(gaps) >= args.allow_gaps or resume is None:
            differing = sum(1 for i in range(0, len(cap), FRAME) if cap[i : i + FRAME] != ren[i : i + FRAME])
            print(f"{args.capture}: differs from the render at frame {(r - r0) // FRAME} after alignment "
                  f"({differing} of {count} frames differ; {len(gaps)} gaps of silence before)")
            return 1
        # The render may itself be silent for some of those frames: the
        # gap is what the capture holds beyond the render's own zeros.
        own = 0
        while own < zero_run and render[r + own * FRAME : r + (own + 1) * FRAME] == b"\0\0\0\0":
            own += 1
        gaps.append(((r - r0) // FRAME + own, zero_run - own))
        c = resume
        r += own * FRAME
        compared += own
    seconds = compared / args.rate
    described = ", ".join(f"{n} frames ({n * 1000.0 / args.rate:.1f} ms) at frame {at}" for at, n in gaps)
    print(f"{args.capture}: {compared} frames ({seconds:.2f} s) equal to the render after alignment "
          f"(capture lead-in {c0 // FRAME} frames, render lead-in {r0 // FRAME}); "
          f"{len(gaps)} gaps of silence inserted by the server" + (f": {described}" if gaps else ""))
    if seconds < args.min_seconds:
        print(f"{args.capture}: only {seconds:.2f} s compared, at least {args.min_seconds} s expected")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
