#!/usr/bin/env python3
"""The compo filler run for real: under a pseudo-terminal (as a person runs
it) and with plain pipes. Checks the first screen byte for byte (logo, the
line of 80 spaces, the first scroller frame), the keys that end it (Esc, CR,
LF; an arrow key does not), the 3.2 s first frame, the failure line and exit
code, that the audio libraries print nothing, and that the terminal's
settings come back after an exit and after a signal.

Usage: demo_pty_test.py --binary build/bin/compo-filler [--build-dir D]
       [--modules-dir D] [unittest arguments, e.g. DemoPty.test_enter_cr_ends]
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
import termios
import time
import unittest

BINARY = None
BUILD_DIR = None
MODULES_DIR = None

SCROLLER_TEXT = (b"  GRUNDEL presents you a new fancy compo filler for all your competition cruft "
                 b"addition needs! Greetings to Thornweaver, no-one ever greets those guys, right? "
                 b"Time for credits!  music: tarvelino   code&ascii: ruvik   Released at COPPER VALE"
                 b"    SKROLLER LOOPS!  ")
LOGO_BYTES = 428
LOGO_LINE_LENGTHS = [29, 77, 78, 74, 74, 74, 15]
BLANK_LINE = b" " * 80 + b"\n"
FAILURE = b"Error upon initialization.\n"
ESC = b"\x1b"


def window(offset):
    n = len(SCROLLER_TEXT)
    return bytes(SCROLLER_TEXT[(offset + i) % n] for i in range(79))


def frame(offset):
    return b"\r" + window(offset)


def first_screen_end():
    """Bytes of logo + blank line + frame 0, i.e. where frame 0 ends."""
    return LOGO_BYTES + len(BLANK_LINE) + 80


class Demo:
    """One run of the demo under a pseudo-terminal; the test holds the master."""

    def __init__(self, driver, cwd, env_extra=None):
        env = dict(os.environ)
        env.pop("XM_AUDIO_DRIVER", None)
        if driver is not None:
            env["XM_AUDIO_DRIVER"] = driver
        env.update(env_extra or {})
        self.started = time.monotonic()
        pid, fd = pty.fork()
        if pid == 0:  # child: the pty is its controlling terminal
            try:
                os.chdir(cwd)
                os.execve(BINARY, [BINARY], env)
            finally:
                os._exit(127)
        self.pid, self.fd = pid, fd
        self.raw = b""
        self.status = None

    def pump(self, timeout):
        """Reads whatever arrives within `timeout` seconds (returns early on data)."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:  # EIO: the child has closed the terminal
            data = b""
        if not data:
            time.sleep(min(timeout, 0.01))
            return False
        self.raw += data
        return True

    @property
    def output(self):
        """What the program wrote: the terminal turns each "\\n" into "\\r\\n"
        (the program itself never writes "\\r\\n")."""
        return self.raw.replace(b"\r\n", b"\n")

    def read_until(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        while not predicate(self.output):
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            self.pump(min(left, 0.05))
            if self.poll() is not None:
                while self.pump(0.05):
                    pass
                return predicate(self.output)
        return True

    def wait_for_bytes(self, count, timeout=10):
        return self.read_until(lambda out: len(out) >= count, timeout)

    def send(self, data):
        os.write(self.fd, data)

    def poll(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
        return self.status

    def wait(self, timeout):
        """Waits for the end; returns ("exit", code) or ("signal", number), or None."""
        deadline = time.monotonic() + timeout
        while self.poll() is None and time.monotonic() < deadline:
            self.pump(0.02)
        if self.status is None:
            return None
        while self.pump(0.02):
            pass
        if os.WIFSIGNALED(self.status):
            return ("signal", os.WTERMSIG(self.status))
        return ("exit", os.WEXITSTATUS(self.status))

    def terminal_settings(self):
        """The pseudo-terminal's settings (the master shares the slave's)."""
        return termios.tcgetattr(self.fd)

    def close(self):
        if self.poll() is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


class DemoPty(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="compo_filler_")  # no track.xm: no music
        self.demos = []

    def tearDown(self):
        for demo in self.demos:
            demo.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, driver="virtual", env_extra=None, cwd=None):
        demo = Demo(driver, cwd or self.dir, env_extra)
        self.demos.append(demo)
        return demo

    def assert_first_screen(self, out):
        logo = out[:LOGO_BYTES]
        lines = logo.split(b"\n")
        self.assertEqual(lines[-1], b"", "the logo ends in a line feed")
        self.assertEqual([len(line) for line in lines[:-1]], LOGO_LINE_LENGTHS)
        for line in lines[:6]:
            self.assertEqual(line.strip(b"_|/\\ "), b"", line)
        self.assertTrue(lines[6].startswith(b"\t\t\t\t       "))
        self.assertEqual(out[LOGO_BYTES:LOGO_BYTES + 81], BLANK_LINE)
        self.assertEqual(out[LOGO_BYTES + 81:first_screen_end()], frame(0))

    def end_during_first_pause(self, key):
        demo = self.start()
        self.assertTrue(demo.wait_for_bytes(first_screen_end()), demo.output)
        shown = time.monotonic()
        time.sleep(0.3)  # well inside the 3 s sleep, clear of the check before it
        demo.send(key)  # pressed and released during the sleep
        self.assertEqual(demo.wait(10), ("exit", 0))
        elapsed = time.monotonic() - shown
        out = demo.output
        self.assert_first_screen(out)
        # The key counts at the next check, after the second frame.
        self.assertEqual(out[first_screen_end():], frame(1))
        self.assertGreater(elapsed, 2.9)
        return demo

    def test_first_screen_then_esc_during_pause(self):
        self.end_during_first_pause(ESC)

    def test_enter_cr_ends(self):
        self.end_during_first_pause(b"\r")

    def test_enter_lf_ends(self):
        self.end_during_first_pause(b"\n")

    def test_arrow_key_does_not_end(self):
        demo = self.start()
        self.assertTrue(demo.wait_for_bytes(first_screen_end()))
        demo.send(ESC + b"[A")  # up arrow
        self.assertTrue(demo.wait_for_bytes(first_screen_end() + 2 * 80, timeout=8), demo.output)
        self.assertIsNone(demo.poll(), "an arrow key ended the program")
        time.sleep(0.1)  # between two checks
        demo.send(ESC + b"OB" + ESC)  # down arrow (SS3 form), then a lone Esc
        self.assertEqual(demo.wait(5), ("exit", 0))
        self.assertEqual(demo.output[first_screen_end():], frame(1) + frame(2) + frame(3))

    def test_key_before_start_ends_before_pause(self):
        demo = self.start()
        demo.send(b"\r")  # held while the logo is drawn
        self.assertEqual(demo.wait(2.5), ("exit", 0))
        self.assertLess(time.monotonic() - demo.started, 2.5)
        out = demo.output
        self.assertTrue(out.endswith(frame(0)), out[-100:])
        self.assertNotIn(window(1), out)

    def test_device_failure_prints_one_line(self):
        demo = self.start(driver="none")
        self.assertEqual(demo.wait(10), ("exit", 1))
        self.assertEqual(demo.output, FAILURE)
        # And byte for byte through a pipe.
        run = subprocess.run([BINARY], cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True,
                             env=dict(os.environ, XM_AUDIO_DRIVER="none"), timeout=10)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (1, FAILURE, b""))

    def test_platform_device_failure_is_quiet(self):
        """The real output device: with no sound card the one line and 1, and no
        word from ALSA or JACK on the screen; with one, the show runs."""
        home = os.path.join(self.dir, "home")  # no user ALSA configuration
        os.mkdir(home)
        demo = self.start(driver=None, env_extra={"HOME": home})
        if not demo.read_until(lambda out: len(out) >= first_screen_end() or out == FAILURE, 10):
            demo.wait(1)
        if demo.output.startswith(FAILURE) or demo.poll() is not None:
            self.assertEqual(demo.wait(10), ("exit", 1))
            self.assertEqual(demo.output, FAILURE)
        else:
            self.assert_first_screen(demo.output)
            demo.send(ESC)
            self.assertEqual(demo.wait(10), ("exit", 0))

    def test_stdin_not_a_terminal(self):
        for key in (b"\n", ESC):
            with self.subTest(key=key):
                proc = subprocess.Popen([BINARY], cwd=self.dir, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=dict(os.environ, XM_AUDIO_DRIVER="virtual"))
                try:
                    first = b""
                    while len(first) < first_screen_end():
                        chunk = os.read(proc.stdout.fileno(), 65536)
                        if not chunk:
                            break
                        first += chunk
                    proc.stdin.write(key)
                    proc.stdin.flush()
                    rest, err = proc.communicate(timeout=10)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                self.assertEqual(proc.returncode, 0)
                self.assertEqual(err, b"")
                self.assert_first_screen(first)
                # The key is written once the first screen is read. The demo
                # looks for it right after each frame: if it arrives before
                # the look that follows frame 0 (the demo was slower to get
                # there than the test to write), it ends at once; else after
                # the first pause, or, were the machine too busy to write
                # the key within its 3 s, after a few more frames, each
                # whole and in order.
                tail = first[first_screen_end():] + rest
                steps = len(tail) // len(frame(1))
                self.assertEqual(tail, b"".join(frame(k) for k in range(1, steps + 1)))

    def test_signals_restore_the_terminal(self):
        for how in ("ctrl-c", "SIGTERM", "SIGHUP", "esc"):
            with self.subTest(how=how):
                master, slave = os.openpty()  # a fresh terminal's settings
                before = termios.tcgetattr(slave)
                os.close(master)
                os.close(slave)
                self.assertTrue(before[3] & termios.ICANON and before[3] & termios.ECHO)
                demo = self.start()
                self.assertTrue(demo.wait_for_bytes(first_screen_end()))
                during = demo.terminal_settings()
                self.assertFalse(during[3] & (termios.ICANON | termios.ECHO), "not raw while running")
                if how == "ctrl-c":
                    demo.send(b"\x03")
                    expected = ("signal", signal.SIGINT)
                elif how == "esc":
                    demo.send(ESC)
                    expected = ("exit", 0)
                else:
                    os.kill(demo.pid, getattr(signal, how))
                    expected = ("signal", getattr(signal, how))
                self.assertEqual(demo.wait(10), expected)
                after = demo.terminal_settings()
                self.assertEqual(after[:6], before[:6])

    def test_plays_a_module_and_exits_on_esc(self):
        """With music: the composed track.xm of the build, else a real module."""
        source = os.path.join(BUILD_DIR, "track.xm") if BUILD_DIR else ""
        if not os.path.isfile(source):
            modules = sorted(f for f in os.listdir(MODULES_DIR) if f.endswith(".xm")) \
                if MODULES_DIR and os.path.isdir(MODULES_DIR) else []
            if not modules:
                self.skipTest("no track.xm in the build folder and no real modules in %s" % MODULES_DIR)
            source = os.path.join(MODULES_DIR, modules[0])
        shutil.copyfile(source, os.path.join(self.dir, "track.xm"))
        demo = self.start()
        self.assertTrue(demo.wait_for_bytes(first_screen_end()), demo.output)
        self.assert_first_screen(demo.output)
        time.sleep(0.5)  # let the streaming thread run
        demo.send(ESC)
        self.assertEqual(demo.wait(10), ("exit", 0))
        self.assertEqual(demo.output[first_screen_end():], frame(1))


def main():
    global BINARY, BUILD_DIR, MODULES_DIR
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True, help="the compo-filler executable")
    parser.add_argument("--build-dir", help="build folder (its track.xm is used when present)")
    parser.add_argument("--modules-dir", help="folder of real .xm modules")
    args, rest = parser.parse_known_args()
    BINARY = os.path.abspath(args.binary)
    BUILD_DIR = args.build_dir
    MODULES_DIR = args.modules_dir
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
