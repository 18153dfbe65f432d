#!/usr/bin/env python3
"""size_map.py — what each part of the player costs in a linked program,
read from the GNU linker's map (the size build writes PROGRAM.map beside
each program), and the resident memory of a program run.

  size_map.py parts MAP PLAYER_DIR [--limit BYTES] [--top N]
      code, read-only data, data, zero-filled data and unwind tables of the
      player's objects in MAP, by part (the folders under PLAYER_DIR: base,
      platform, song, mix, replay, engine, device, api; files at its top count as "common"). With
      --limit, when the player's code exceeds BYTES, lists its N largest
      functions: what holds it above the limit.
  size_map.py members MAP [--top N]
      the N archive members (or object files) that put the most bytes into
      the file (code, read-only data, data, unwind tables), with their
      largest symbols: what holds a program above its target.
  size_map.py rss [--stdin-after SECONDS --keys BYTES] [--env K=V] -- COMMAND...
      peak resident size and peak private (anonymous) resident size, in kB,
      of COMMAND, read from /proc while it runs; with
      --stdin-after, the keys are written to its standard input after that
      many seconds, and a program still running two seconds later is
      stopped.
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import time

# Output sections by what they hold (ELF and PE names).
KINDS = {
    "code": (".text",),
    "rodata": (".rodata", ".rdata"),
    "data": (".data",),
    "bss": (".bss",),
    "unwind": (".eh_frame", ".pdata", ".xdata", ".gcc_except_table"),
}
PART_ORDER = ["base", "platform", "song", "mix", "replay", "engine", "device", "api", "common"]


def kind_of(output_section):
    for kind, names in KINDS.items():
        if output_section in names:
            return kind
    return None


def player_parts(player_dir):
    """Object file stem -> part, from the sources under player/."""
    parts = {}
    for root, _dirs, files in os.walk(player_dir):
        rel = os.path.relpath(root, player_dir)
        part = "common" if rel == "." else rel.split(os.sep)[0]
        for f in files:
            if f.endswith(".cpp"):
                parts[f] = part
    return parts


MEMBER = re.compile(r"libxmplayer_internal\.a\(([^)]+?)\.(?:o|obj)\)$")


def read_map(path):
    """Yields (output section, input section, size, archive member) for every
    input section the linker kept."""
    with open(path, errors="replace") as f:
        lines = f.read().splitlines()
    try:
        start = next(i for i, l in enumerate(lines) if l.startswith("Linker script and memory map"))
    except StopIteration:
        sys.exit(f"{path}: not a GNU linker map")
    output = None
    pending = None  # an input section name whose address and size follow on the next line
    for line in lines[start + 1:]:
        if not line:
            continue
        if not line[0].isspace():
            m = re.match(r"(\.[\w.$]*)", line)
            output = m.group(1) if m else None
            pending = None
            continue
        fields = line.split()
        if len(fields) == 1 and fields[0].startswith("."):
            pending = fields[0]
            continue
        if pending is not None and len(fields) >= 3 and fields[0].startswith("0x"):
            name, addr, size, rest = pending, fields[0], fields[1], fields[2:]
        elif len(fields) >= 4 and fields[0].startswith(".") and fields[1].startswith("0x"):
            name, addr, size, rest = fields[0], fields[1], fields[2], fields[3:]
        else:
            pending = None
            continue
        pending = None
        if not size.startswith("0x"):
            continue
        yield output, name, int(size, 16), " ".join(rest)


def demangle(names):
    try:
        out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True, check=True)
        return out.stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return names


def symbol_of(input_section):
    # .text.NAME (ELF) or .text$NAME (PE) with -ffunction-sections; the
    # Windows size build keeps one .text per player file, listed by file.
    m = re.match(r"\.(?:text|rodata|rdata|data|bss)[.$](.+)$", input_section)
    return m.group(1) if m else input_section


def cmd_parts(args):
    parts = player_parts(args.player_dir)
    table = {p: {k: 0 for k in KINDS} for p in PART_ORDER}
    code_symbols = []
    for output, name, size, member in read_map(args.map):
        kind = kind_of(output) if output else None
        m = MEMBER.search(member)
        if not kind or not m or size == 0:
            continue
        part = parts.get(m.group(1), "common")
        table.setdefault(part, {k: 0 for k in KINDS})[kind] += size
        if kind == "code":
            code_symbols.append((size, symbol_of(name), m.group(1)))
    print(f"{'part':<8} {'code':>7} {'rodata':>7} {'data':>7} {'bss':>7} {'unwind':>7}")
    total = {k: 0 for k in KINDS}
    for part in PART_ORDER + sorted(set(table) - set(PART_ORDER)):
        row = table[part]
        for k in KINDS:
            total[k] += row[k]
        print(f"{part:<8} " + " ".join(f"{row[k]:>7}" for k in KINDS))
    print(f"{'player':<8} " + " ".join(f"{total[k]:>7}" for k in KINDS))
    if args.limit is not None:
        verdict = "within" if total["code"] <= args.limit else "OVER"
        print(f"player code: {total['code']} bytes, {verdict} the target of {args.limit}")
        if total["code"] > args.limit or args.top_always:
            code_symbols.sort(reverse=True)
            shown = code_symbols[: args.top]
            names = demangle([s for _, s, _ in shown])
            print(f"largest player functions ({len(shown)} of {len(code_symbols)}):")
            for (size, _, obj), name in zip(shown, names):
                print(f"  {size:>6}  {obj:<22} {name}")
    return 0


def cmd_members(args):
    totals, symbols = {}, {}
    for output, name, size, member in read_map(args.map):
        kind = kind_of(output) if output else None
        if kind in (None, "bss") or size == 0:
            continue
        who = re.sub(r"^.*/", "", member) or "(linker)"
        totals[who] = totals.get(who, 0) + size
        symbols.setdefault(who, []).append((size, symbol_of(name)))
    ranked = sorted(totals.items(), key=lambda kv: -kv[1])[: args.top]
    print(f"largest contributors to the file ({len(ranked)} of {len(totals)}), bytes:")
    for who, total in ranked:
        top = sorted(symbols[who], reverse=True)[:3]
        names = demangle([n for _, n in top])
        print(f"  {total:>7}  {who}: " + ", ".join(f"{n} {sz}" for (sz, _), n in zip(top, names)))
    return 0


def resident_kb(pid):
    """(VmHWM, RssAnon) of a running process in kB, or None once it has
    ended: the peak resident size, and the private memory now resident
    (heap, stacks, zero-filled data; the rest is mapped files, mostly
    shared libraries)."""
    values = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("VmHWM", "RssAnon"):
                    values[key] = int(rest.split()[0])
    except (OSError, ValueError, IndexError):
        return None
    if "VmHWM" not in values:
        return None
    return values["VmHWM"], values.get("RssAnon", 0)


def cmd_rss(args):
    # Read from /proc while the program runs: the peak the kernel counts for
    # a waited-for child would include this script's own pages, which the
    # child held between fork and exec.
    env = dict(os.environ)
    for kv in args.env:
        k, _, v = kv.partition("=")
        env[k] = v
    command = args.command[1:] if args.command and args.command[0] == "--" else args.command
    stdin = subprocess.PIPE if args.stdin_after is not None else subprocess.DEVNULL
    proc = subprocess.Popen(command, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                            cwd=args.cwd)
    peak = anon = 0
    started = time.time()
    keys_sent = args.stdin_after is None
    while proc.poll() is None:
        kb = resident_kb(proc.pid)
        if kb is not None:
            peak = max(peak, kb[0])
            anon = max(anon, kb[1])
        if not keys_sent and time.time() - started >= args.stdin_after:
            keys_sent = True
            try:
                proc.stdin.write(args.keys.encode().decode("unicode_escape").encode("latin-1"))
                proc.stdin.flush()
            except BrokenPipeError:
                pass
        if keys_sent and args.stdin_after is not None and time.time() - started >= args.stdin_after + 2:
            proc.send_signal(signal.SIGTERM)
        time.sleep(0.02)
    if peak == 0:
        sys.exit(f"{command[0]}: ended before its memory could be read")
    print(peak, anon)
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("parts")
    p.add_argument("map")
    p.add_argument("player_dir")
    p.add_argument("--limit", type=int)
    p.add_argument("--top", type=int, default=25)
    p.add_argument("--top-always", action="store_true", help="list the largest functions even within the limit")
    m = sub.add_parser("members")
    m.add_argument("map")
    m.add_argument("--top", type=int, default=25)
    r = sub.add_parser("rss")
    r.add_argument("--stdin-after", type=float)
    r.add_argument("--keys", default="\\x1b")
    r.add_argument("--env", action="append", default=[])
    r.add_argument("--cwd")
    r.add_argument("command", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    return {"parts": cmd_parts, "members": cmd_members, "rss": cmd_rss}[args.cmd](args)


if __name__ == "__main__":
    sys.exit(main())
