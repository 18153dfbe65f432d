#!/usr/bin/env python3
"""The library exports exactly what the public header declares.

Lists the symbols that the library defines for others (nm -D --defined-only
for a shared library, nm -g --defined-only for a static archive) and the
functions that the header marks XM_API, and fails on any exported name the
header does not declare (an internal name leaking out, a test hook in the
shipped library, a standard-library instantiation) and on any declared
function the library does not export.
"""
import argparse
import re
import subprocess
import sys


def declared(header):
    text = open(header, encoding="utf-8").read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"^\s*#.*$", " ", text, flags=re.M)  # the macro definitions themselves
    return set(re.findall(r"\bXM_API\b[^;(]*?\b(\w+)\s*\(", text))


def exported(nm, library):
    scope = "-g" if library.endswith(".a") else "-D"
    out = subprocess.run([nm, scope, "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 3:
            continue
        kind, name = fields[-2], fields[-1].split("@")[0]
        # Absolute symbols are the linker's version nodes, not code or data.
        # On 32-bit x86 the compiler's PC thunks stay global in the static
        # archive on purpose: they are shared group symbols that libgcc's
        # objects use too (see player/CMakeLists.txt).
        if kind != "A" and not name.startswith("__x86.get_pc_thunk."):
            names.add(name)
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--library", required=True)
    parser.add_argument("--header", required=True)
    args = parser.parse_args()
    want = declared(args.header)
    have = exported(args.nm, args.library)
    if not want:
        print(f"no XM_API declarations found in {args.header}")
        return 1
    extra = sorted(have - want)
    missing = sorted(want - have)
    for name in extra:
        print(f"exported but not in {args.header}: {name}")
    for name in missing:
        print(f"declared in {args.header} but not exported: {name}")
    if extra or missing:
        return 1
    print(f"{len(have)} exported names, each declared in the header")
    return 0


if __name__ == "__main__":
    sys.exit(main())
