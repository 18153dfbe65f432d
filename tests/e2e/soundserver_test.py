#!/usr/bin/env python3
"""End to end through a real sound server: a private PulseAudio daemon with a
null sink, the player's real output device (PortAudio -> ALSA's default
device -> the PulseAudio plugin -> the daemon), the sink's monitor recorded
with parecord, and the recording compared with the offline render.

- xmplay --seconds 5 FILE: the recording, aligned on its first non-zero
  frame, is the offline render of the same five seconds bit for bit, and
  silence after it (xmplay ends the stream on an exact frame).
- The demo under a pseudo-terminal, from the folder of its track.xm: logo and
  scroller appear, the recording holds the start of the track bit for bit,
  Esc ends it with exit code 0.
- A rate outside the daemon's range: xmplay says that the device refused
  that rate.
- No server reachable and no sound card: the demo prints exactly
  "Error upon initialization.\\n" and exits with 1; xmplay says that no audio
  device could be opened and exits with 1.
- The server killed while xmplay plays: xmplay says that the audio device
  failed and exits with 1 within 2 s, using almost no processor meanwhile;
  its stderr is that one line (none of the lines PortAudio's ALSA layer
  prints as its stream dies); after the server is started again, a new
  xmplay plays as before.
- The server killed while the demo plays: the demo scrolls on, silent,
  without spinning a core (its processor time is measured), nothing but the
  scroller reaches its screen, and it stays silent when the server comes
  back (its stream is gone; nothing reopens it); Esc still ends it with exit
  code 0.

A case skips (it does not fail) only where the daemon cannot run on the
machine: PulseAudio not installed, or the daemon does not start.

Usage: soundserver_test.py --xmplay build/bin/xmplay --demo build/bin/compo-filler
       --build-dir build [--modules-dir ../shared/xm] [unittest arguments]
"""
import argparse
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

XMPLAY = None
DEMO = None
BUILD_DIR = None
MODULES_DIR = None

RATE = 44100
FRAME = 4  # bytes: two signed 16-bit values
FAILURE = b"Error upon initialization.\n"
ESC = b"\x1b"
# Real modules played through the server: a linear and an Amiga frequency
# table, both with sound from their first frames.
REAL_MODULES = {"linear": "heroes-intro.xm", "amiga": "heroes-heroes02.xm"}
# What stopping a stream may drop at its very end.
DROP_ALLOWED_FRAMES = RATE * 20 // 1000


def first_sound(pcm):
    """Byte offset of the first frame that is not silent, or -1."""
    zero = bytes(FRAME)
    for i in range(0, len(pcm) - FRAME + 1, FRAME):
        if pcm[i:i + FRAME] != zero:
            return i
    return -1


def last_sound_end(pcm):
    """Byte offset just past the last frame that is not silent (0 if none)."""
    zero = bytes(FRAME)
    end = len(pcm) - len(pcm) % FRAME
    while end >= FRAME and pcm[end - FRAME:end] == zero:
        end -= FRAME
    return end


def equal_prefix_frames(a, b):
    """Frames at the start of a and b that are equal."""
    n = min(len(a), len(b))
    lo, hi = 0, n // FRAME  # binary search on whole frames: prefix equality is monotone
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if a[:mid * FRAME] == b[:mid * FRAME]:
            lo = mid
        else:
            hi = mid - 1
    return lo


class SoundServer:
    """A private PulseAudio daemon: null sink `out`, a unix socket, no auth."""

    def __init__(self, folder):
        self.folder = folder
        self.home = os.path.join(folder, "home")
        self.runtime = os.path.join(folder, "run")
        self.socket = os.path.join(folder, "socket")
        self.log = os.path.join(folder, "daemon.log")
        self.pid = None
        self.killed = None
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)

    def client_env(self):
        env = dict(os.environ)
        env.pop("XM_AUDIO_DRIVER", None)
        env.update(PULSE_SERVER="unix:" + self.socket, HOME=self.home, XDG_RUNTIME_DIR=self.runtime)
        return env

    def start(self):
        """True when the daemon answers; else the reason in self.why."""
        self.why = ""
        self.wait_gone()
        if not shutil.which("pulseaudio") or not shutil.which("parecord") or not shutil.which("pactl"):
            self.why = "pulseaudio and pulseaudio-utils are not installed"
            return False
        script = os.path.join(self.folder, "default.pa")
        with open(script, "w") as f:
            # norewinds=1: without it a new stream stalls for one to two seconds.
            f.write("load-module module-null-sink sink_name=out rate=%d channels=2 format=s16le norewinds=1\n"
                    % RATE)
            f.write("load-module module-native-protocol-unix socket=%s auth-anonymous=1\n" % self.socket)
            f.write("set-default-sink out\n")
        env = self.client_env()
        try:
            run = subprocess.run(["pulseaudio", "-n", "-F", script, "--daemonize=yes", "--use-pid-file=yes",
                                  "--exit-idle-time=-1", "--disable-shm=yes", "--log-target=file:" + self.log],
                                 env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        except subprocess.TimeoutExpired:
            self.why = "pulseaudio did not return within 30 s"
            return False
        pid_file = os.path.join(self.runtime, "pulse", "pid")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.pid is None and os.path.exists(pid_file):
                with open(pid_file) as f:
                    text = f.read().strip()
                self.pid = int(text) if text.isdigit() else None
            if self.pid is not None and subprocess.run(["pactl", "info"], env=env, capture_output=True,
                                                       timeout=10).returncode == 0:
                return True
            time.sleep(0.1)
        log = ""
        if os.path.exists(self.log):
            with open(self.log, errors="replace") as f:
                log = "".join(f.readlines()[-10:])
        self.why = "the PulseAudio daemon did not start (exit %d): %s%s" % (
            run.returncode, run.stderr.decode(errors="replace").strip(), ("\n" + log) if log else "")
        self.stop()
        return False

    def kill(self):
        """Kills the daemon at once (SIGKILL), as a crash would."""
        if self.pid is None:
            return
        os.kill(self.pid, signal.SIGKILL)
        # Dead once it is gone or a zombie (the daemon is no child of ours:
        # whoever reaps it may take its time).
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                with open("/proc/%d/stat" % self.pid) as f:
                    if f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X"):
                        break
            except (FileNotFoundError, ProcessLookupError, IndexError):
                break
            time.sleep(0.01)
        self.killed = self.pid
        self.pid = None

    def wait_gone(self, timeout=10):
        """Waits until a killed daemon has been reaped: its pid file names it
        until then, and a new daemon would take it for a running one."""
        deadline = time.monotonic() + timeout
        while self.killed is not None and time.monotonic() < deadline:
            if not os.path.exists("/proc/%d" % self.killed):
                self.killed = None
                break
            time.sleep(0.02)

    def stop(self):
        if self.pid is None:
            return
        try:
            os.kill(self.pid, signal.SIGTERM)
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                os.kill(self.pid, 0)
                time.sleep(0.05)
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.pid = None


class Recorder:
    """parecord on the sink's monitor, raw s16le stereo, started before the
    player and waited on until its file holds data."""

    def __init__(self, server, path):
        self.path = path
        self.proc = subprocess.Popen(
            ["parecord", "--raw", "--latency-msec=20", "--format=s16le", "--rate=%d" % RATE, "--channels=2",
             "--device=out.monitor", path],
            env=server.client_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)

    def wait_for_data(self, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.path) and os.path.getsize(self.path) > 0:
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.02)
        return False

    def stop(self):
        """Ends the recording; returns what it holds."""
        if self.proc.poll() is None:
            time.sleep(0.3)  # what the sink played last reaches the file
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stderr.close()
        with open(self.path, "rb") as f:
            return f.read()


def offline_render(module, seconds):
    run = subprocess.run([XMPLAY, "-o", "-", "--seconds", str(seconds), module], stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=60)
    if run.returncode != 0:
        raise AssertionError("xmplay -o failed: %s" % run.stderr.decode(errors="replace"))
    return run.stdout


def run_in_pty(argv, cwd, env):
    """Starts argv under a pseudo-terminal; returns (pid, master fd)."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)
    return pid, fd


def read_pty(fd, pid, until, timeout):
    """Reads the terminal until `until(output)` holds or `timeout` passes."""
    out = b""
    deadline = time.monotonic() + timeout
    while not until(out) and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            if not data:
                break
            out += data
    return out


def cpu_seconds(pid):
    """User and system time that process `pid` has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# A process with nothing to do may use this share of one core at most.
IDLE_CPU_SHARE = 0.10


def wait_pid(pid, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return ("exit", os.WEXITSTATUS(status)) if os.WIFEXITED(status) else ("signal", os.WTERMSIG(status))
        time.sleep(0.02)
    return None


class SoundServerTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="xm_soundserver_")
        self.server = SoundServer(os.path.join(self.dir, "pulse"))
        self.children = []

    def tearDown(self):
        for pid in self.children:
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
        self.server.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start_server(self):
        if not self.server.start():
            self.skipTest(self.server.why)

    def record(self):
        recorder = Recorder(self.server, os.path.join(self.dir, "capture.raw"))
        if not recorder.wait_for_data():
            recorder.proc.kill()
            recorder.proc.wait()
            self.fail("parecord recorded nothing: %s" % recorder.proc.stderr.read().decode(errors="replace"))
        return recorder

    def assert_plays_as_rendered(self, module):
        self.start_server()
        expected = offline_render(module, 5)
        self.assertEqual(len(expected), 5 * RATE * FRAME)
        recorder = self.record()
        run = subprocess.run([XMPLAY, "--seconds", "5", module], env=self.server.client_env(),
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        captured = recorder.stop()
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace") +
                         " (ALSA's default device must lead to the daemon: is libasound2-plugins installed?)")
        start_expected, start_captured = first_sound(expected), first_sound(captured)
        self.assertGreaterEqual(start_expected, 0, "the render is silent")
        self.assertGreaterEqual(start_captured, 0, "nothing came out of the sound server")
        want = expected[start_expected:]
        got = captured[start_captured:]
        same = equal_prefix_frames(want, got)
        missing = len(want) // FRAME - same
        self.assertLessEqual(missing, DROP_ALLOWED_FRAMES,
                             "the recording differs from the render at frame %d of %d (aligned)"
                             % (same, len(want) // FRAME))
        # After the five seconds: silence, or nothing.
        self.assertEqual(first_sound(got[len(want):]), -1, "sound after the end")

    def test_xmplay_track_plays_as_rendered(self):
        track = os.path.join(BUILD_DIR, "track.xm")
        if not os.path.isfile(track):
            self.skipTest("no track.xm in %s (built by compose-track)" % BUILD_DIR)
        self.assert_plays_as_rendered(track)

    def real_module(self, kind):
        path = os.path.join(MODULES_DIR or "", REAL_MODULES[kind])
        if not os.path.isfile(path):
            self.skipTest("real module %s not found in %s" % (REAL_MODULES[kind], MODULES_DIR))
        return path

    def test_xmplay_real_linear_module_plays_as_rendered(self):
        self.assert_plays_as_rendered(self.real_module("linear"))

    def test_xmplay_real_amiga_module_plays_as_rendered(self):
        self.assert_plays_as_rendered(self.real_module("amiga"))

    def test_demo_shows_its_screen_plays_its_track_and_ends_on_esc(self):
        track = os.path.join(BUILD_DIR, "track.xm")
        if not os.path.isfile(track):
            self.skipTest("no track.xm in %s (built by compose-track)" % BUILD_DIR)
        self.start_server()
        expected = offline_render(track, 8)
        recorder = self.record()
        pid, fd = run_in_pty([DEMO], BUILD_DIR, self.server.client_env())
        self.children.append(pid)
        try:
            # The logo, a blank line, then the scroller, redrawn after a "\r"
            # every 200 ms once a pause of about three seconds is over. The
            # terminal turns each "\n" into "\r\n".
            def screen(o):
                return o.replace(b"\r\n", b"\n")
            out = screen(read_pty(fd, pid, lambda o: screen(o).count(b"\r") >= 6, 15))
            logo, blank, scroller = out.partition(b" " * 80 + b"\n")
            self.assertTrue(blank, "no blank line after the logo: %r" % out[:600])
            logo_lines = logo.split(b"\n")[:6]
            self.assertEqual(len(logo_lines), 6, logo)
            for line in logo_lines:
                self.assertTrue(line and not line.strip(b"_|/\\ "), "not a logo line: %r" % line)
            frames = scroller.split(b"\r")[1:]
            self.assertGreaterEqual(len(frames), 6, scroller)
            self.assertIn(b"GRUNDEL presents", frames[0])
            self.assertEqual(frames[1], frames[0][1:] + frames[1][-1:], "the text does not move by one")
            os.write(fd, ESC)
            self.assertEqual(wait_pid(pid, 10), ("exit", 0))
            self.children.remove(pid)
        finally:
            os.close(fd)
        captured = recorder.stop()
        start_expected, start_captured = first_sound(expected), first_sound(captured)
        self.assertGreaterEqual(start_captured, 0, "nothing came out of the sound server")
        # The process ends without stopping the sound: the recording is the
        # start of the track up to wherever the stream went away, then the
        # silence of the idle sink.
        got = captured[start_captured:last_sound_end(captured)]
        self.assertGreater(len(got), 3 * RATE * FRAME, "less than three seconds of music came out")
        want = expected[start_expected:]
        self.assertLess(len(got), len(want), "more came out than the demo played")
        same = equal_prefix_frames(want, got)
        self.assertEqual(same, len(got) // FRAME,
                         "the recording differs from the render at frame %d of %d" % (same, len(got) // FRAME))

    def test_xmplay_names_a_rate_the_server_refuses(self):
        # The daemon plays 8000 to 384000 Hz; xmplay accepts 345 to 768000.
        # Outside the daemon's range the device opens no stream: the message
        # names the rate (not a missing sound card) and points to -o.
        self.start_server()
        track = os.path.join(BUILD_DIR, "track.xm")
        if not os.path.isfile(track):
            self.skipTest("no track.xm in %s (built by compose-track)" % BUILD_DIR)
        for rate in (345, 768000):
            run = subprocess.run([XMPLAY, "--rate", str(rate), "--seconds", "1", track], env=self.server.client_env(),
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            err = run.stderr.decode(errors="replace")
            self.assertEqual(run.returncode, 1, err)
            self.assertIn("xmplay: the audio output device refused the rate of %d Hz" % rate, err)
            self.assertIn("-o renders to a file", err)
            self.assertNotIn("no sound card", err)
        run = subprocess.run([XMPLAY, "-q", "--rate", "48000", "--seconds", "0.2", track],
                             env=self.server.client_env(), stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))

    def test_without_server_or_sound_card_both_programs_fail_to_open(self):
        cards = "/proc/asound/cards"
        if os.path.exists(cards):
            with open(cards) as f:
                if "no soundcards" not in f.read():
                    self.skipTest("this machine has a sound card: ALSA would open it")
        env = self.server.client_env()  # a server that is not running
        demo = subprocess.run([DEMO], cwd=BUILD_DIR, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=30)
        self.assertEqual((demo.returncode, demo.stdout, demo.stderr), (1, FAILURE, b""))
        pid, fd = run_in_pty([DEMO], BUILD_DIR, env)
        self.children.append(pid)
        try:
            out = read_pty(fd, pid, lambda o: o.replace(b"\r\n", b"\n") == FAILURE, 10)
            self.assertEqual(wait_pid(pid, 10), ("exit", 1))
            self.children.remove(pid)
            out += read_pty(fd, pid, lambda o: False, 0.2)
        finally:
            os.close(fd)
        self.assertEqual(out.replace(b"\r\n", b"\n"), FAILURE)

        track = os.path.join(BUILD_DIR, "track.xm")
        xmplay = subprocess.run([XMPLAY, track], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=30)
        self.assertEqual(xmplay.returncode, 1)
        self.assertIn(b"xmplay: cannot open the audio output device", xmplay.stderr)
        self.assertEqual(xmplay.stdout, b"")


    # ---- the sound server goes away in the middle of playback ----

    def wait_for_sound(self, recorder, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with open(recorder.path, "rb") as f:
                if first_sound(f.read()) >= 0:
                    return True
            time.sleep(0.05)
        return False

    def test_server_killed_xmplay_says_the_device_failed_and_exits_1(self):
        module = self.real_module("linear")
        self.start_server()
        recorder = self.record()
        player = subprocess.Popen([XMPLAY, module], env=self.server.client_env(), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.assertTrue(self.wait_for_sound(recorder), "xmplay played nothing")
            time.sleep(0.5)
            killed = time.monotonic()
            self.server.kill()
            try:
                out, err = player.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                self.fail("xmplay still runs 10 s after the server went away")
            took = time.monotonic() - killed
        finally:
            if player.poll() is None:
                player.kill()
                player.communicate()
            recorder.stop()
        self.assertEqual(player.returncode, 1, err.decode(errors="replace"))
        # xmplay's own line and nothing else: not the "Expression '...'
        # failed in '...', line: N" lines of PortAudio's stream thread.
        self.assertEqual(err.decode(errors="replace"),
                         "xmplay: %s: the audio output device failed while playing (the sound server went away"
                         " or the device was removed)\n" % module)
        self.assertLess(took, 2.0, "xmplay took %.2f s to notice" % took)
        sys.stderr.write("xmplay ended %.2f s after the server was killed\n" % took)

        # The server back: a new xmplay plays through it as before.
        self.start_server()
        recorder = self.record()
        run = subprocess.run([XMPLAY, "--seconds", "1", module], env=self.server.client_env(),
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        captured = recorder.stop()
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        self.assertGreaterEqual(first_sound(captured), 0, "nothing came out of the restarted server")

    def test_server_killed_demo_scrolls_on_silently_without_spinning(self):
        track = os.path.join(BUILD_DIR, "track.xm")
        if not os.path.isfile(track):
            self.skipTest("no track.xm in %s (built by compose-track)" % BUILD_DIR)
        self.start_server()
        recorder = self.record()
        pid, fd = run_in_pty([DEMO], BUILD_DIR, self.server.client_env())
        self.children.append(pid)
        try:
            # Scroller frames: a "\r" that is not the terminal's own before "\n".
            def frames(o):
                return o.replace(b"\r\n", b"\n").count(b"\r")
            read_pty(fd, pid, lambda o: frames(o) >= 3, 15)  # past the first frame's pause
            self.assertTrue(self.wait_for_sound(recorder), "the demo played nothing")
            recorder.stop()
            self.server.kill()
            time.sleep(0.5)  # whatever the device layer does on the error is over
            cpu_before, start = cpu_seconds(pid), time.monotonic()
            out = read_pty(fd, pid, lambda o: False, 3.0)
            share = (cpu_seconds(pid) - cpu_before) / (time.monotonic() - start)
            sys.stderr.write("the demo used %.1f%% of a core in the 3 s after the server was killed\n"
                             % (100 * share))
            self.assertLess(share, IDLE_CPU_SHARE, "the demo uses %.0f%% of a core without a server" % (100 * share))
            # 15 frames at 200 ms each; a loaded machine may stretch them.
            self.assertGreaterEqual(frames(out), 8, "the scroller stopped: %r" % out[-300:])
            # Only scroller frames: no line of the audio libraries over them.
            self.assertNotIn(b"\n", out, "more than the scroller on the screen: %r" % out[-600:])

            # The server back: the demo's stream stays gone, so the new
            # server's sink hears nothing of it; the demo still ends on Esc.
            self.start_server()
            recorder = self.record()
            read_pty(fd, pid, lambda o: False, 2.0)
            captured = recorder.stop()
            self.assertEqual(first_sound(captured), -1, "the demo's sound came back")
            os.write(fd, ESC)
            self.assertEqual(wait_pid(pid, 10), ("exit", 0))
            self.children.remove(pid)
        finally:
            os.close(fd)


def main():
    global XMPLAY, DEMO, BUILD_DIR, MODULES_DIR
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--xmplay", required=True)
    parser.add_argument("--demo", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--modules-dir")
    args, rest = parser.parse_known_args()
    XMPLAY = os.path.abspath(args.xmplay)
    DEMO = os.path.abspath(args.demo)
    BUILD_DIR = os.path.abspath(args.build_dir)
    MODULES_DIR = args.modules_dir and os.path.abspath(args.modules_dir)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
