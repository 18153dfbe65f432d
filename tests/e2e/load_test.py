#!/usr/bin/env python3
"""Playback under load: xmplay and the demo play through a private PulseAudio
daemon's null sink while stress-ng keeps every core of the run busy; the
sink's monitor is recorded and compared with the offline render, and the
frames that did not come out unchanged are counted.

Cases (each plays --seconds, 60 by default):
- xmplay (the widest real module, 14 channels, widened to 32 by playing its
  columns twice over) as the user running this script (as root: the streaming thread
  gets real-time scheduling);
- xmplay as `nobody` through setpriv (no real-time scheduling, no lower
  nice value: the thread keeps the priority it inherited), root only;
- the demo, likewise, under a pseudo-terminal, ended with Esc.

The recording is aligned on its first non-zero frame, as the sound-server
tests do. Then the render is walked in order: a run of frames equal to the
recording counts as played; where they differ, the next piece of the render
that the recording holds again (at or after the same place) is looked for,
and the render's frames skipped to reach it count as lost or changed. The
figures: frames lost or changed, the places where it happened (glitches),
silence the server inserted meanwhile (an underrun: the stream went on
late, nothing of it lost), and both per minute.

Every core the process may run on is loaded (run it under `taskset -c 0,1`
to load two). The daemon and the recorder run as the caller, at their usual
priority; so the figure counts what the whole chain loses.

Usage: load_test.py --xmplay build/bin/xmplay --demo build/bin/compo-filler
       --build-dir build --modules-dir ../shared/xm [--seconds 60]
       [--case xmplay|xmplay-nobody|demo|demo-nobody ...] [--max-lost N]
Exits 1 when a case fails to play, or (with --max-lost) loses more than N
frames per minute; 0 otherwise. A case that cannot run (no PulseAudio, no
stress-ng, not root for `nobody`) says why and is skipped.
"""
import argparse
import os
import pty
import pwd
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soundserver_test as ss  # noqa: E402  (the daemon and the alignment helpers)

RATE = ss.RATE
FRAME = ss.FRAME
# The widest module among the real ones (14 channels) with more than a
# minute of music, widened to 32 channels (FastTracker 2's own limit) by
# playing its columns twice over, then four empty ones.
LOAD_MODULE = "heroes-endscroll.xm"
LOAD_CHANNELS = 32
RESYNC_FRAMES = 64       # the piece of the render looked for after a difference
RESYNC_STEP = 16         # how far the render is advanced between tries
SEARCH_FRAMES = RATE * 4  # how far ahead in the recording a piece is looked for


def compare(want, got):
    """(frames matched, frames lost or changed, glitches, frames inserted) of
    the render `want` against the aligned recording `got`."""
    n, m = len(want) // FRAME, len(got) // FRAME
    i = j = 0
    matched = lost = glitches = inserted = 0
    zero_piece = bytes(RESYNC_FRAMES * FRAME)
    while i < n and j < m:
        run = ss.equal_prefix_frames(want[i * FRAME:], got[j * FRAME:])
        matched += run
        i += run
        j += run
        if i >= n or j >= m:
            break
        glitches += 1
        # Look for a later piece of the render in the recording; a silent
        # piece says nothing about where the recording stands.
        found = None
        k = i
        while k + RESYNC_FRAMES <= n and found is None:
            piece = want[k * FRAME:(k + RESYNC_FRAMES) * FRAME]
            if piece != zero_piece:
                window = got[j * FRAME:(j + SEARCH_FRAMES) * FRAME]
                at = window.find(piece)
                while at >= 0 and at % FRAME:
                    at = window.find(piece, at + 1)
                if at >= 0:
                    found = (k, j + at // FRAME)
                    break
            k += RESYNC_STEP
        if found is None:
            lost += n - i
            i = n
            break
        k, jj = found
        # The piece was found on a coarse step: walk back over the frames
        # before it that are equal too.
        while k > i and jj > j and want[(k - 1) * FRAME:k * FRAME] == got[(jj - 1) * FRAME:jj * FRAME]:
            k -= 1
            jj -= 1
        lost += k - i
        inserted += max(0, (jj - j) - (k - i))
        i, j = k, jj
    lost += n - i
    return matched, lost, glitches, inserted


def check_compare():
    """The comparison on made-up recordings, so that a blind measure cannot
    report a clean run: (what was done to the render, expected figures)."""
    import random
    rng = random.Random(18)
    want = bytes(rng.getrandbits(8) for _ in range(3 * RATE * FRAME))
    n = len(want) // FRAME
    f = FRAME
    cases = [
        ("intact", want, (n, 0, 0, 0)),
        ("500 frames dropped, 800 of silence in their place",
         want[:10000 * f] + bytes(800 * f) + want[10500 * f:], (n - 500, 500, 1, 300)),
        ("10 frames changed", want[:20000 * f] + bytes(10 * f) + want[20010 * f:], (n - 10, 10, 1, 0)),
        ("an underrun: 1000 frames of silence, nothing lost",
         want[:30000 * f] + bytes(1000 * f) + want[30000 * f:], (n, 0, 1, 1000)),
        ("the recording ends early", want[:40000 * f], (40000, n - 40000, 0, 0)),
    ]
    for what, got, expected in cases:
        figures = compare(want, got)
        if figures != expected:
            raise RuntimeError("the comparison is wrong for %s: %s, not %s" % (what, figures, expected))


def widen_module(data, channels):
    """The XM file `data` with every pattern widened to `channels` columns:
    the module's own columns repeated in order, the rest empty."""
    header_size = struct.unpack_from("<I", data, 60)[0]
    old, patterns = struct.unpack_from("<HH", data, 68)
    if not 0 < old <= channels:
        raise RuntimeError("cannot widen a module of %d channels to %d" % (old, channels))
    out = bytearray(data[:60 + header_size])
    struct.pack_into("<H", out, 68, channels)
    at = 60 + header_size
    for _ in range(patterns):
        length, packing, rows, size = struct.unpack_from("<IBHH", data, at)
        body = data[at + length:at + length + size]
        cells, i = [], 0
        while i < len(body):  # packed cells: a flag byte with bit 7, or 5 plain bytes
            n = 1 + bin(body[i] & 0x1F).count("1") if body[i] & 0x80 else 5
            cells.append(body[i:i + n])
            i += n
        wide = bytearray()
        if size:
            for r in range(rows):
                row = cells[r * old:(r + 1) * old]
                for c in range(channels):
                    wide += row[c % old] if c < old * (channels // old) else b"\x80"
        head = bytearray(data[at:at + length])
        struct.pack_into("<H", head, 7, len(wide))
        out += head + wide
        at += length + size
    out += data[at:]
    return bytes(out)


def stress_cpus():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


class LoadRun:
    def __init__(self, args, folder):
        self.args = args
        self.folder = folder
        os.chmod(folder, 0o755)  # `nobody` must reach the daemon's socket inside
        self.server = ss.SoundServer(os.path.join(folder, "pulse"))
        os.chmod(self.server.folder, 0o755)

    def nobody_env(self, env):
        """HOME and XDG_RUNTIME_DIR of their own for `nobody`."""
        user = pwd.getpwnam("nobody")
        home = os.path.join(self.folder, "nobody")
        run = os.path.join(home, "run")
        os.makedirs(run, mode=0o700, exist_ok=True)
        for p in (home, run):
            os.chown(p, user.pw_uid, user.pw_gid)
        env = dict(env, HOME=home, XDG_RUNTIME_DIR=run, USER="nobody", LOGNAME="nobody")
        return env

    def as_user(self, argv, nobody):
        if not nobody:
            return argv
        return [shutil.which("setpriv") or "/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--inh-caps=-all",
                "--"] + argv

    def recorder(self):
        path = os.path.join(self.folder, "capture.raw")
        if os.path.exists(path):
            os.unlink(path)
        # A roomy recording latency: the recorder runs under the same load
        # and must not be the one that drops frames.
        proc = subprocess.Popen(
            ["parecord", "--raw", "--latency-msec=200", "--format=s16le", "--rate=%d" % RATE, "--channels=2",
             "--device=out.monitor", path],
            env=self.server.client_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        rec = ss.Recorder.__new__(ss.Recorder)
        rec.path, rec.proc = path, proc
        if not rec.wait_for_data():
            proc.kill()
            proc.wait()
            raise RuntimeError("parecord recorded nothing: %s" % proc.stderr.read().decode(errors="replace"))
        return rec

    def stress(self, seconds):
        return subprocess.Popen(["stress-ng", "--cpu", str(stress_cpus()), "--cpu-method", "all",
                                 "--timeout", "%ds" % seconds, "--quiet"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def play_xmplay(self, module, seconds, env, nobody):
        argv = self.as_user([self.args.xmplay, "--quiet", "--seconds", str(seconds), module], nobody)
        run = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=seconds + 60)
        if run.returncode != 0:
            raise RuntimeError("xmplay exited with %d: %s" % (run.returncode, run.stderr.decode(errors="replace")))

    def play_demo(self, seconds, env, nobody):
        pid, fd = ss.run_in_pty(self.as_user([self.args.demo], nobody), self.args.build_dir, env)
        try:
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:  # drain the screen, or the demo blocks on it
                ss.read_pty(fd, pid, lambda o: False, min(1.0, max(0.0, deadline - time.monotonic())))
            os.write(fd, ss.ESC)
            ended = ss.wait_pid(pid, 10)
            if ended is None:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                raise RuntimeError("the demo did not end on Esc")
            if ended != ("exit", 0):
                raise RuntimeError("the demo ended with %s %d" % ended)
        finally:
            os.close(fd)

    def case(self, name):
        """The figures of one case, or None (skipped, reason printed)."""
        nobody = name.endswith("-nobody")
        if nobody and os.getuid() != 0:
            print("%s: skipped: only root can run a program as nobody" % name)
            return None
        demo = name.startswith("demo")
        seconds = self.args.seconds
        if demo:
            module = os.path.join(self.args.build_dir, "track.xm")
            if not os.path.isfile(module):
                print("%s: skipped: no track.xm in %s (built by compose-track)" % (name, self.args.build_dir))
                return None
        else:
            real = os.path.join(self.args.modules_dir or "", LOAD_MODULE)
            if not os.path.isfile(real):
                print("%s: skipped: real module %s not found in %s" % (name, LOAD_MODULE, self.args.modules_dir))
                return None
            module = os.path.join(self.folder, "wide.xm")
            with open(real, "rb") as f:
                wide = widen_module(f.read(), LOAD_CHANNELS)
            with open(module, "wb") as f:
                f.write(wide)
            os.chmod(module, 0o644)
        render_seconds = seconds + 5 if demo else seconds
        run = subprocess.run([self.args.xmplay, "-o", "-", "--seconds", str(render_seconds), module],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        if run.returncode != 0:
            raise RuntimeError("xmplay -o failed: %s" % run.stderr.decode(errors="replace"))
        expected = run.stdout

        if not self.server.start():
            print("%s: skipped: %s" % (name, self.server.why))
            return None
        try:
            env = self.server.client_env()
            if nobody:
                env = self.nobody_env(env)
            rec = self.recorder()
            stress = self.stress(seconds + 15)
            time.sleep(1)  # every worker running before the sound starts
            started = time.monotonic()
            try:
                if demo:
                    self.play_demo(seconds, env, nobody)
                else:
                    self.play_xmplay(module, seconds, env, nobody)
            finally:
                took = time.monotonic() - started
                captured = rec.stop()
                stress.send_signal(signal.SIGINT)
                try:
                    stress.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    stress.kill()
                    stress.wait()
        finally:
            self.server.stop()

        start_expected, start_captured = ss.first_sound(expected), ss.first_sound(captured)
        if start_expected < 0:
            raise RuntimeError("the render of %s is silent" % module)
        if start_captured < 0:
            raise RuntimeError("nothing came out of the sound server")
        got = captured[start_captured:]
        if demo:
            # The demo's process ends without stopping the sound: up to its
            # last sound, less the output's own buffer that the end drops.
            got = got[:ss.last_sound_end(got)]
            want = expected[start_expected:start_expected + len(got)]
        else:
            want = expected[start_expected:]
        matched, lost, glitches, inserted = compare(want, got)
        # What stopping a stream may drop at its very end is no loss.
        tail = ss.DROP_ALLOWED_FRAMES
        if not demo and lost <= tail and glitches <= 1:
            lost = glitches = 0
        frames = len(want) // FRAME
        minutes = frames / RATE / 60
        per_minute = lost / minutes if minutes > 0 else 0.0
        print("%s: %d of %d frames (%.1f s) came out unchanged; %d lost or changed in %d places, %d frames "
              "of silence inserted (an underrun: late, not lost); per minute %.0f lost, %.0f inserted "
              "(played %.1f s under %d stress-ng workers)"
              % (name, matched, frames, frames / RATE, lost, glitches, inserted, per_minute,
                 inserted / minutes if minutes > 0 else 0.0, took, stress_cpus()))
        return per_minute


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--xmplay", required=True)
    parser.add_argument("--demo", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--modules-dir")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--case", action="append", choices=["xmplay", "xmplay-nobody", "demo", "demo-nobody"])
    parser.add_argument("--max-lost", type=float, default=None,
                        help="fail a case that loses more frames per minute")
    args = parser.parse_args()
    args.xmplay = os.path.abspath(args.xmplay)
    args.demo = os.path.abspath(args.demo)
    args.build_dir = os.path.abspath(args.build_dir)
    args.modules_dir = args.modules_dir and os.path.abspath(args.modules_dir)
    if args.seconds < 5:
        parser.error("--seconds must be at least 5")
    for tool in ("pulseaudio", "parecord", "pactl"):
        if not shutil.which(tool):
            print("skipped: %s is not installed (packages pulseaudio, pulseaudio-utils)" % tool)
            return 0
    if not shutil.which("stress-ng"):
        print("skipped: stress-ng is not installed (package stress-ng)")
        return 0
    cases = args.case or ["xmplay", "xmplay-nobody", "demo", "demo-nobody"]
    try:
        check_compare()
    except RuntimeError as e:
        print("FAILED: %s" % e)
        return 1
    status = 0
    for name in cases:
        folder = tempfile.mkdtemp(prefix="xm_load_")
        try:
            per_minute = LoadRun(args, folder).case(name)
        except (RuntimeError, subprocess.TimeoutExpired) as e:
            print("%s: FAILED: %s" % (name, e))
            status = 1
            continue
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        if per_minute is not None and args.max_lost is not None and per_minute > args.max_lost:
            print("%s: FAILED: more than %g frames lost per minute" % (name, args.max_lost))
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
