#!/usr/bin/env python3
"""live_cpu.py — the whole process's CPU while playing through a sound
server: xmplay and xmp play the same module into the null sink of a private
PulseAudio daemon, alternated, ROUNDS times each for SECONDS seconds; the
CPU (user + system of the process and its threads, from wait4) over the
wall time is reported with the voluntary context switches per second (the
process's wake-ups, near enough).

Usage: live_cpu.py --xmplay build/bin/xmplay [--seconds 20] [--rounds 3] FILE
Needs pulseaudio, pulseaudio-utils and xmp; says so and exits 0 without them.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

RATE = 44100


def start_daemon(folder):
    """The client environment of a private daemon with a null sink, or None."""
    socket = os.path.join(folder, "native")
    runtime = os.path.join(folder, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    script = os.path.join(folder, "default.pa")
    with open(script, "w") as f:
        f.write("load-module module-null-sink sink_name=out rate=%d channels=2 format=s16le norewinds=1\n" % RATE)
        f.write("load-module module-native-protocol-unix socket=%s auth-anonymous=1\n" % socket)
        f.write("set-default-sink out\n")
    env = dict(os.environ)
    env.pop("XM_AUDIO_DRIVER", None)
    env.update(PULSE_SERVER="unix:" + socket, HOME=folder, XDG_RUNTIME_DIR=runtime)
    subprocess.run(["pulseaudio", "-n", "-F", script, "--daemonize=yes", "--use-pid-file=yes",
                    "--exit-idle-time=-1", "--disable-shm=yes", "--log-target=file:" + os.path.join(folder, "log")],
                   env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if subprocess.run(["pactl", "info"], env=env, capture_output=True, timeout=10).returncode == 0:
            return env
        time.sleep(0.1)
    return None


def stop_daemon(env):
    pid_file = os.path.join(env["XDG_RUNTIME_DIR"], "pulse", "pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read().strip())
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            os.kill(pid, 0)  # raises once the daemon is gone
            time.sleep(0.05)
    except (OSError, ValueError):
        pass


def measure(command, env, seconds):
    """(CPU share of a core, voluntary switches per second) of one run."""
    start = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    # wait4 reaps the child itself, so that its resource usage is ours to read.
    deadline = start + seconds
    while True:
        pid, _, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid == proc.pid:
            break
        if time.monotonic() >= deadline:
            proc.send_signal(signal.SIGTERM)
            _, _, usage = os.wait4(proc.pid, 0)
            break
        time.sleep(0.05)
    proc.returncode = 0  # reaped above
    wall = time.monotonic() - start
    return (usage.ru_utime + usage.ru_stime) / wall, usage.ru_nvcsw / wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--xmplay", required=True)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("module")
    args = parser.parse_args()
    missing = [p for p in ("pulseaudio", "pactl", "xmp") if not shutil.which(p)]
    if missing:
        print("live playback comparison skipped: %s not installed" % ", ".join(missing))
        return 0
    with tempfile.TemporaryDirectory(prefix="xm-live-", ignore_cleanup_errors=True) as folder:
        env = start_daemon(folder)
        if env is None:
            print("live playback comparison skipped: the PulseAudio daemon did not start")
            return 0
        try:
            players = {
                "xmplay": [args.xmplay, "-q", "--seconds", "%g" % args.seconds, args.module],
                "xmp": ["xmp", "-q", "-f", str(RATE), "-b", "16", "-i", "linear", args.module],
            }
            results = {name: [] for name in players}
            for _ in range(args.rounds):
                for name, command in players.items():
                    results[name].append(measure(command, env, args.seconds + 0.5))
        finally:
            stop_daemon(env)
    print("| player | CPU %% of a core (median of %d × %g s) | wake-ups per s |" % (args.rounds, args.seconds))
    print("|---|---|---|")
    median = {}
    for name, runs in results.items():
        runs.sort()
        cpu, switches = runs[len(runs) // 2]
        median[name] = cpu
        print("| %s | %.2f | %.0f |" % (name, 100 * cpu, switches))
    if median["xmp"] > 0:
        print("\nxmplay / xmp: %.2f (target <= 1)" % (median["xmplay"] / median["xmp"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
