#!/usr/bin/env python3
"""xmplay's keys and tracker view run for real under a pseudo-terminal, on
the silent virtual device, with real modules: what the screen shows is
rebuilt by a small terminal model (carriage return, line feed, cursor up
and down, erase to the end of the line or screen, clear, home), so that the
checks look at the screen a person would see, not at the bytes.

Usage: xmplay_pty_test.py --binary build/bin/xmplay --modules-dir D
       [unittest arguments, e.g. XmplayPty.test_pause_stops_the_clock]
"""
import argparse
import fcntl
import json
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import termios
import time
import unittest

BINARY = None
MODULES_DIR = None
MODULE = "ballz-finalman-quickie.xm"       # 8 channels, 1:36.4, tracker MilkyTracker
SECOND = "dodgindiamond2-bgm1.xm"

CLOCK = re.compile(r"(\d+):(\d\d)\.(\d)")
ORDER_ROW = re.compile(r"order +(\d+) +row +(\d+)")


class Screen:
    """A terminal of `columns` x `rows` cells; `wrapped` counts the times a
    line ran past the last column (the view and status must never do it)."""

    def __init__(self, columns, rows):
        self.columns, self.rows = columns, rows
        self.lines = [""] * rows
        self.x = self.y = 0
        self.wrapped = 0
        self.pending = b""  # the start of a sequence or character cut by a read

    def _line_feed(self):
        if self.y + 1 < self.rows:
            self.y += 1
        else:
            self.lines = self.lines[1:] + [""]

    def feed(self, data):
        data = self.pending + data
        self.pending = b""
        # Keep back an escape sequence or UTF-8 character the read cut.
        cut = data.rfind(b"\x1b")
        if cut >= 0 and re.match(rb"\x1b(\[[0-9;]*[A-Za-z]|[^\[])", data[cut:]) is None:
            data, self.pending = data[:cut], data[cut:]
        while data and (data[-1] & 0xC0) == 0x80 or (data and data[-1] >= 0xC0):
            k = len(data) - 1
            while k > 0 and (data[k] & 0xC0) == 0x80:
                k -= 1
            need = 2 if data[k] < 0xE0 else 3 if data[k] < 0xF0 else 4
            if len(data) - k >= need:
                break
            data, self.pending = data[:k], data[k:] + self.pending
        text = data.decode("utf-8", "replace")
        i = 0
        while i < len(text):
            c = text[i]
            if c == "\x1b" and i + 1 < len(text) and text[i + 1] == "[":
                m = re.match(r"\x1b\[([0-9;]*)([A-Za-z])", text[i:])
                if not m:
                    break
                n = int(m.group(1).split(";")[0] or 1) if m.group(1) else 1
                cmd = m.group(2)
                if cmd == "A":
                    self.y = max(0, self.y - n)
                elif cmd == "B":
                    self.y = min(self.rows - 1, self.y + n)
                elif cmd == "K":
                    self.lines[self.y] = self.lines[self.y][: self.x]
                elif cmd == "J":
                    arg = m.group(1)
                    if arg == "2":
                        self.lines = [""] * self.rows
                    else:
                        self.lines[self.y] = self.lines[self.y][: self.x]
                        for k in range(self.y + 1, self.rows):
                            self.lines[k] = ""
                elif cmd == "H":
                    self.x = self.y = 0
                i += len(m.group(0))
                continue
            if c == "\r":
                self.x = 0
            elif c == "\n":
                self._line_feed()
            elif c >= " ":
                if self.x >= self.columns:
                    self.wrapped += 1
                    self.x = 0
                    self._line_feed()
                line = self.lines[self.y].ljust(self.x)
                self.lines[self.y] = line[: self.x] + c + line[self.x + 1:]
                self.x += 1
            i += 1

    def text(self):
        return "\n".join(line.rstrip() for line in self.lines)


class Xmplay:
    """One xmplay run under a pseudo-terminal of `columns` x `rows`."""

    def __init__(self, args, columns=80, rows=24):
        env = dict(os.environ, XM_AUDIO_DRIVER="virtual", LC_ALL="C.UTF-8")
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.execve(BINARY, [BINARY] + args, env)
            finally:
                os._exit(127)
        self.pid, self.fd = pid, fd
        self.raw = b""
        self.screen = None
        self.resize(columns, rows)
        self.status = None

    def resize(self, columns, rows):
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        if self.screen is None:
            self.screen = Screen(columns, rows)
        else:
            # What is on the glass stays; the model takes the new size.
            self.screen.columns, self.screen.rows = columns, rows
            self.screen.lines = (self.screen.lines + [""] * rows)[:rows]
            self.screen.y = min(self.screen.y, rows - 1)
        os.kill(self.pid, signal.SIGWINCH)

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            ready, _, _ = select.select([self.fd], [], [], 0.02)
            if ready:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    return
                if not data:
                    return
                self.raw += data
                self.screen.feed(data)

    def wait_for(self, predicate, seconds=10):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if predicate(self.screen.text()):
                return True
            self.pump(0.05)
        return predicate(self.screen.text())

    def type(self, keys):
        os.write(self.fd, keys)

    def finish(self, seconds=5):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.pump(0.05)
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done == self.pid:
                self.status = os.waitstatus_to_exitcode(status)
                self.pump(0.1)
                return self.status
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        return None

    def quit(self):
        self.type(b"q")
        return self.finish()


def status_line(text):
    """The last line that shows the clock (the status line)."""
    lines = [l for l in text.split("\n") if CLOCK.search(l)]
    return lines[-1] if lines else ""


def elapsed_tenths(text):
    m = CLOCK.search(status_line(text))
    return (int(m.group(1)) * 60 + int(m.group(2))) * 10 + int(m.group(3)) if m else None


def heard_row(text):
    """The row the view marks as heard ('>' and its number)."""
    for line in text.split("\n"):
        if line.startswith(">"):
            return int(line[1:4])
    return None


def position(text):
    m = ORDER_ROW.search(status_line(text))
    return (int(m.group(1)), int(m.group(2))) if m else None


class XmplayPty(unittest.TestCase):
    def setUp(self):
        self.module = os.path.join(MODULES_DIR, MODULE)
        self.second = os.path.join(MODULES_DIR, SECOND)
        if not os.path.exists(self.module) or not os.path.exists(self.second):
            self.skipTest("the real modules are not in %s" % MODULES_DIR)

    def run_view(self, columns, rows=24):
        x = Xmplay(["--view", "pattern", self.module], columns, rows)
        self.addCleanup(lambda: x.finish(0.1) if x.status is None else None)
        return x

    def check_view(self, x, columns):
        # Each redraw draws the marked row and the status line from one
        # position query: on the screen they agree, redraw after redraw.
        agreed = 0
        for _ in range(40):
            x.pump(0.05)
            # Only between two redraws: the status line (its bar) drawn last.
            if not (x.raw.endswith(b"]") or x.raw.endswith(b"]\x1b[K")):
                continue
            text = x.screen.text()
            row, pos = heard_row(text), position(text)
            if row is not None and pos is not None:
                self.assertEqual(row, pos[1], text)
                agreed += 1
            for line in text.split("\n"):
                self.assertLessEqual(len(line), columns - 1, line)
        self.assertGreater(agreed, 5)

    def test_view_shows_the_heard_row_at_80_and_200_columns(self):
        for columns in (80, 200):
            x = self.run_view(columns)
            self.assertTrue(x.wait_for(lambda t: heard_row(t) is not None and position(t) is not None), x.raw[-2000:])
            self.check_view(x, columns)
            text = x.screen.text()
            if columns == 200:
                # Every field of a cell: note, instrument, volume, effect.
                self.assertRegex(text, r"\|[A-G][-#]\d [0-9A-F]{2} [0-9A-F]{2} [0-9A-Z][0-9A-F]{2}")
            self.assertEqual(x.screen.wrapped, 0)
            self.assertEqual(x.quit(), 0)

    def test_view_fits_20_columns(self):
        x = self.run_view(20)
        self.assertTrue(x.wait_for(lambda t: heard_row(t) is not None and elapsed_tenths(t) is not None))
        first = heard_row(x.screen.text())
        self.assertTrue(x.wait_for(lambda t: heard_row(t) not in (None, first)))  # it follows the song
        for line in x.screen.text().split("\n"):
            self.assertLessEqual(len(line), 19, line)
        self.assertEqual(x.screen.wrapped, 0)
        self.assertEqual(x.quit(), 0)

    def test_view_redraws_after_a_resize(self):
        x = self.run_view(160)
        self.assertTrue(x.wait_for(lambda t: heard_row(t) is not None))
        x.resize(100, 16)
        x.pump(0.5)
        self.check_view(x, 100)
        self.assertLessEqual(len(x.screen.text().rstrip("\n").split("\n")), 16)
        self.assertEqual(x.screen.wrapped, 0)
        # Back to the status line alone and on again with v.
        x.type(b"v")
        self.assertTrue(x.wait_for(lambda t: heard_row(t) is None))
        x.type(b"v")
        self.assertTrue(x.wait_for(lambda t: heard_row(t) is not None))
        self.assertEqual(x.quit(), 0)

    def test_view_shows_levels_and_mute_keys_mark_the_channels(self):
        x = self.run_view(200)
        self.assertTrue(x.wait_for(lambda t: "#" in t))  # a channel's level bar
        x.type(b"2")
        self.assertTrue(x.wait_for(lambda t: re.search(r"\|2 muted", t) is not None), x.screen.text())
        x.type(b"\t")  # the next ten: 11.. do not exist in 8 channels, so back to 1..10
        x.type(b"3")
        self.assertTrue(x.wait_for(lambda t: "|3 muted" in t), x.screen.text())
        x.type(b"!")
        self.assertTrue(x.wait_for(lambda t: "muted" not in t))
        self.assertEqual(x.quit(), 0)

    def test_pause_stops_the_clock_and_resumes_where_it_stood(self):
        x = Xmplay([self.module])
        self.assertTrue(x.wait_for(lambda t: (elapsed_tenths(t) or 0) >= 10))
        x.type(b" ")
        self.assertTrue(x.wait_for(lambda t: "paused" in status_line(t)))
        stood = elapsed_tenths(x.screen.text())
        x.pump(1.0)
        self.assertEqual(elapsed_tenths(x.screen.text()), stood)
        x.type(b" ")
        self.assertTrue(x.wait_for(lambda t: "paused" not in status_line(t)))
        x.pump(0.3)
        now = elapsed_tenths(x.screen.text())
        self.assertGreaterEqual(now, stood)
        self.assertLessEqual(now, stood + 9)  # on from there, not from where the clock would be
        self.assertEqual(x.quit(), 0)

    def test_seek_keys_move_by_time_and_by_order(self):
        x = Xmplay([self.module])
        self.assertTrue(x.wait_for(lambda t: (elapsed_tenths(t) or 0) >= 5))
        for key, step in ((b"\x1b[C", 50), (b"\x1b[1;2C", 300), (b"\x1b[1;5D", -300), (b"\x1b[D", -50)):
            before = elapsed_tenths(x.screen.text())
            x.type(key)
            x.pump(0.6)
            after = elapsed_tenths(x.screen.text())
            self.assertGreaterEqual(after - before, step - 2, (key, before, after))
            self.assertLessEqual(after - before, step + 20, (key, before, after))
        order = position(x.screen.text())[0]
        x.type(b"\x1b[B")  # Down: the next order, from its first row
        self.assertTrue(x.wait_for(lambda t: position(t) and position(t)[0] == order + 1), x.screen.text())
        x.type(b"\x1b[6~")  # PgDn
        self.assertTrue(x.wait_for(lambda t: position(t) and position(t)[0] == order + 2), x.screen.text())
        x.type(b"\x1b[A")  # Up
        self.assertTrue(x.wait_for(lambda t: position(t) and position(t)[0] == order + 1), x.screen.text())
        self.assertEqual(x.quit(), 0)

    def test_reading_key_switches_and_goes_on_where_it_stood(self):
        x = Xmplay([self.module], 100)
        self.assertTrue(x.wait_for(lambda t: (elapsed_tenths(t) or 0) >= 15))
        self.assertNotIn("FT2", status_line(x.screen.text()))
        before = elapsed_tenths(x.screen.text())
        x.type(b"f")
        self.assertTrue(x.wait_for(lambda t: "FT2" in status_line(t)), x.screen.text())
        now = elapsed_tenths(x.screen.text())
        self.assertGreaterEqual(now, before)
        self.assertLessEqual(now, before + 9)  # on from where it stood, not from the start
        # Paused: the key switches back, and play stays paused where it stood.
        x.type(b" ")
        self.assertTrue(x.wait_for(lambda t: "paused" in status_line(t)))
        stood = elapsed_tenths(x.screen.text())
        x.type(b"f")
        self.assertTrue(x.wait_for(lambda t: "FT2" not in status_line(t)), x.screen.text())
        x.pump(0.5)
        self.assertIn("paused", status_line(x.screen.text()))
        self.assertEqual(elapsed_tenths(x.screen.text()), stood)
        x.type(b" ")
        self.assertTrue(x.wait_for(lambda t: "paused" not in status_line(t)))
        x.pump(0.3)
        now = elapsed_tenths(x.screen.text())
        self.assertGreaterEqual(now, stood)
        self.assertLessEqual(now, stood + 9)
        self.assertNotIn("FT2", status_line(x.screen.text()))
        self.assertEqual(x.quit(), 0)
        # --ft2 plays in that reading from the start.
        y = Xmplay(["--ft2", self.module], 100)
        self.assertTrue(y.wait_for(lambda t: "FT2" in status_line(t) and elapsed_tenths(t) is not None))
        self.assertEqual(y.quit(), 0)

    def test_interpolation_key_cycles_the_modes_and_goes_on_where_it_stood(self):
        # From --interpolation cubic: i goes to sinc, nearest, then linear
        # (shown as nothing), each time on from where play stood.
        if subprocess.run([BINARY, "--info", "--interpolation", "cubic", self.module], capture_output=True).returncode:
            self.skipTest("this build has only the linear interpolation (XM_INTERPOLATIONS off)")
        x = Xmplay(["--interpolation", "cubic", self.module], 100)
        self.assertTrue(x.wait_for(lambda t: "cubic" in status_line(t) and (elapsed_tenths(t) or 0) >= 10))
        for shown in ("sinc", "nearest", None):
            before = elapsed_tenths(x.screen.text())
            x.type(b"i")
            if shown:
                self.assertTrue(x.wait_for(lambda t: shown in status_line(t)), x.screen.text())
            else:
                self.assertTrue(x.wait_for(lambda t: "nearest" not in status_line(t)), x.screen.text())
            now = elapsed_tenths(x.screen.text())
            self.assertGreaterEqual(now, before)
            self.assertLessEqual(now, before + 9)  # on from where it stood, not from the start
        self.assertEqual(x.quit(), 0)

    def test_next_and_previous_file(self):
        x = Xmplay([self.module, self.second], 100)
        self.assertTrue(x.wait_for(lambda t: "[1/2] " + MODULE in t))
        x.type(b"n")
        self.assertTrue(x.wait_for(lambda t: "[2/2] " + SECOND in status_line(t)))
        x.type(b"p")
        self.assertTrue(x.wait_for(lambda t: "[1/2] " + MODULE in status_line(t)))
        x.type(b"\r")
        self.assertTrue(x.wait_for(lambda t: "[2/2] " + SECOND in status_line(t)))
        x.type(b"n")  # past the last file: the end
        self.assertEqual(x.finish(), 0)

    def test_help_key_lists_the_keys(self):
        x = Xmplay([self.module], 100)
        self.assertTrue(x.wait_for(lambda t: elapsed_tenths(t) is not None))
        x.type(b"?")
        self.assertTrue(x.wait_for(lambda t: "Space pause/resume" in t and "f FT2 reading" in t and "q, Esc quit" in t))
        self.assertTrue(x.wait_for(lambda t: elapsed_tenths(t) is not None))  # the status goes on below
        self.assertEqual(x.quit(), 0)

    def test_info_json_parses_and_carries_the_names(self):
        out = subprocess.run([BINARY, "--info", "--json", self.module, self.second], capture_output=True, check=True)
        files = json.loads(out.stdout)
        self.assertEqual(len(files), 2)
        first = files[0]
        self.assertEqual(first["tracker"], "MilkyTracker")
        self.assertEqual(first["channels"], 8)
        self.assertEqual(first["frames"], 4252176)
        self.assertEqual(len(first["instrument_list"]), first["instruments"])
        self.assertEqual([i["name"] for i in first["instrument_list"]][:3], ["Kick", "Snare", "Hat"])
        self.assertEqual(len(first["orders"]), first["song_length"])
        text = subprocess.run([BINARY, "--info", self.module], capture_output=True, check=True).stdout.decode()
        self.assertIn("    1  Kick\n", text)


def main():
    global BINARY, MODULES_DIR
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--modules-dir", required=True)
    args, rest = parser.parse_known_args()
    BINARY, MODULES_DIR = args.binary, args.modules_dir
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
