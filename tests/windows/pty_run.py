#!/usr/bin/env python3
"""pty_run.py — runs a program under a pseudo-terminal, as a user's
terminal would: what it prints is collected, the given keys are typed
after a delay, and the program's exit code becomes this script's. Used to
run the Windows programs under Wine as they run in a Unix terminal, where
Wine gives them a real console.

Usage: pty_run.py [--keys BYTES]... [--delay S] [--gap S] [--after REGEX]
                  [--timeout S] [--output FILE] -- PROGRAM [ARGS...]
BYTES takes Python escapes ("\\x1b" for Esc, "\\r" for Enter); several
--keys are typed one after another, --gap seconds apart. With --after the
delay counts from the moment the program's output (terminal escapes left
out) first matches REGEX, so that a slow start under Wine on a busy
machine cannot bunch the keys together. Exit status:
the program's, 124 when it was still running at the timeout (it is killed
then), 125 when it could not be started.
"""
import argparse
import os
import pty
import re
import select
import signal
import sys
import time


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--keys", action="append", default=[])
    parser.add_argument("--gap", type=float, default=1.0)
    parser.add_argument("--delay", type=float, default=2.0)
    parser.add_argument("--after", help="start the delay once the output matches this regular expression")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--output")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program given")
    keys = [k.encode("latin-1").decode("unicode_escape").encode("latin-1") for k in args.keys]

    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(125)

    output = bytearray()
    start = time.monotonic()
    after = re.compile(args.after.encode("latin-1")) if args.after else None
    keys_from = None if after else 0.0  # when the delay starts, seconds after start
    typed = 0  # of the keys
    status = None
    while status is None:
        now = time.monotonic() - start
        if now > args.timeout:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            status = 124
            break
        if keys_from is None and after.search(re.sub(rb"\x1b\[[?0-9;]*[A-Za-z]", b"", bytes(output))):
            keys_from = now
        if typed < len(keys) and keys_from is not None and now >= keys_from + args.delay + typed * args.gap:
            os.write(fd, keys[typed])
            typed += 1
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                data = os.read(fd, 65536)
            except OSError:  # the terminal's other side has closed
                data = b""
            if not data:
                _, raw = os.waitpid(pid, 0)
                status = os.waitstatus_to_exitcode(raw)
                break
            output += data
        done, raw = os.waitpid(pid, os.WNOHANG)
        if done:
            status = os.waitstatus_to_exitcode(raw)
    os.close(fd)
    if args.output:
        with open(args.output, "wb") as f:
            f.write(output)
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
