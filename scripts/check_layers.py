#!/usr/bin/env python3
"""check_layers.py: the layer rules of player/, checked on the sources.

1. Includes. Every folder directly under player/ is a layer; a file may
   include (#include "...") only headers of the layers its folder's row in
   LAYERS below names. Includes in <...> are the system's and are not read.
   A folder that has no row fails the check until it gets one.
2. Public calls. The public functions (the names the public header
   player/xm_player.h declares with XM_API) are entry points for
   applications. Internal code may define them (their extern "C"
   definitions live beside the code they wrap) but never calls one: each
   use of a public name followed by '(' that is not the function's own
   definition is reported. Files in player/api/ coordinate the layers
   through the public functions and may call anything. Comments and
   string literals are blanked before the names are matched.

Prints one line per violation (path:line: what) and exits with 1 when there
is one, 0 when there is none, 2 when the tree or the header cannot be read.
"""
import argparse
import os
import re
import sys

# The files directly in player/ (only the public header, xm_player.h): every
# layer may include them.
PUBLIC = "player/"

# The layers, lowest first. A layer builds on the ones below it only.
ORDER = ["base", "platform", "song", "mix", "replay", "engine", "device", "api"]

# One row per folder of player/: the layers whose headers its files may
# include. A new folder needs a row here before the check passes.
LAYERS = {
    PUBLIC: [PUBLIC],
    "base": [PUBLIC, "base"],
    "platform": [PUBLIC, "base", "platform"],
    "song": [PUBLIC, "base", "platform", "song"],
    "mix": [PUBLIC, "base", "platform", "song", "mix"],
    "replay": [PUBLIC, "base", "platform", "song", "mix", "replay"],
    "engine": [PUBLIC, "base", "platform", "song", "mix", "replay", "engine"],
    "device": [PUBLIC, "base", "platform", "song", "mix", "replay", "engine", "device"],
    "api": [PUBLIC, "base", "platform", "song", "mix", "replay", "engine", "device", "api"],
    # Test-only controls sit above every layer and reach into any of them.
    "testing": [PUBLIC, "base", "platform", "song", "mix", "replay", "engine", "device", "api", "testing"],
}

# The layer whose files may call the public functions.
CALLERS_OF_PUBLIC = {"api"}

SOURCE_SUFFIXES = (".cpp", ".h")
INCLUDE_LINE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"\n]+)"', re.MULTILINE)
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
# What may stand between a function's parameter list and its body.
BEFORE_BODY = {"noexcept", "const", "override", "final", "try"}


def blank(text, strings):
    """The text with comments (and, when `strings`, the contents of string
    and character literals) replaced by spaces; newlines stay, so that
    offsets and line numbers are those of the file."""
    out = list(text)
    n = len(text)
    i = 0

    def wipe(start, end):
        for k in range(start, end):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if c == "/" and text.startswith("//", i):
            end = i
            while end < n and text[end] != "\n":
                end += 2 if text.startswith("\\\n", end) else 1  # a spliced line goes on
            wipe(i, end)
            i = end
        elif c == "/" and text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            wipe(i, end)
            i = end
        elif c == '"' or c == "'":
            m = re.search(r"(\w*)$", text[max(0, i - 8):i])
            prefix = m.group(1) if m else ""
            if c == "'" and prefix[:1].isdigit():
                i += 1  # a digit separator (1'000'000)
                continue
            if c == '"' and prefix in ("R", "LR", "uR", "UR", "u8R"):
                m = re.match(r'"([^ ()\\\t\n]{0,16})\(', text[i:])
                if m:
                    close = ")" + m.group(1) + '"'
                    end = text.find(close, i + len(m.group(0)))
                    end = n if end < 0 else end + len(close)
                    if strings:
                        wipe(i + 1, end - 1)
                    i = end
                    continue
            end = i + 1
            while end < n and text[end] != c and text[end] != "\n":
                end += 2 if text[end] == "\\" else 1
            end = min(end + 1, n)
            if strings:
                wipe(i + 1, end - 1)
            i = end
        else:
            i += 1
    return "".join(out)


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def layer_of(rel):
    """The layer of a path relative to player/ ('song/records.h' -> 'song')."""
    parts = rel.replace(os.sep, "/").split("/")
    return PUBLIC if len(parts) == 1 else parts[0]


def sources(player):
    found = []
    for folder, dirs, files in os.walk(player):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(folder, name), player).replace(os.sep, "/"))
    return found


def resolve(player, includer, target):
    """The included file, relative to player/, found as the compiler finds
    it: beside the including file first, then from player/ (the library's
    include folder). None when it is not a file under player/."""
    for base in (os.path.dirname(includer), ""):
        rel = os.path.normpath(os.path.join(base, target)).replace(os.sep, "/")
        if rel.startswith("../") or rel == ".." or os.path.isabs(rel):
            continue
        if os.path.isfile(os.path.join(player, rel)):
            return rel
    return None


def why_not(includer_layer, included_layer):
    if includer_layer in ORDER and included_layer in ORDER:
        return f"{included_layer} is above {includer_layer}"
    if included_layer == "testing":
        return "testing is for tests only"
    allowed = ", ".join(LAYERS[includer_layer])
    return f"{includer_layer} may include only {allowed}"


def check_includes(player, shown, files, texts, unknown):
    problems = []
    for rel in files:
        own = layer_of(rel)
        text = blank(texts[rel], strings=False)
        for m in INCLUDE_LINE.finditer(text):
            target = m.group(1)
            found = resolve(player, rel, target)
            if found is None:
                continue  # not a file of the player (a generated or outside header)
            theirs = layer_of(found)
            if own not in LAYERS or theirs not in LAYERS:
                unknown.update(x for x in (own, theirs) if x not in LAYERS)
                continue
            if theirs not in LAYERS[own]:
                where = f"{shown}/{rel}:{line_of(text, m.start())}"
                problems.append(f"{where}: '{own}' includes '{target}' ({why_not(own, theirs)})")
    return problems


def public_names(header_text):
    text = blank(header_text, strings=True)
    # Preprocessor lines (the XM_API definition itself) declare nothing.
    text = re.sub(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", "", text, flags=re.MULTILINE)
    return sorted(set(re.findall(r"\bXM_API\b[^;(){}]*?\b([A-Za-z_]\w*)\s*\(", text)))


def closing_paren(text, open_at):
    depth = 0
    for k in range(open_at, len(text)):
        if text[k] == "(":
            depth += 1
        elif text[k] == ")":
            depth -= 1
            if depth == 0:
                return k
    return -1


def is_definition(text, open_at):
    """Whether the '(' at open_at opens a function definition's parameters:
    the list is followed by the body (after noexcept, const, ...)."""
    k = closing_paren(text, open_at)
    if k < 0:
        return False
    k += 1
    while True:
        while k < len(text) and text[k].isspace():
            k += 1
        m = IDENTIFIER.match(text, k)
        if m and m.group(0) in BEFORE_BODY:
            k = m.end()
            continue
        return text.startswith("{", k)


def check_calls(shown, files, texts, names):
    if not names:
        return []
    use = re.compile(r"\b(" + "|".join(map(re.escape, names)) + r")\s*\(")
    problems = []
    for rel in files:
        own = layer_of(rel)
        if own == PUBLIC or own in CALLERS_OF_PUBLIC:
            continue  # the header declares them; api/ may call them
        text = blank(texts[rel], strings=True)
        for m in use.finditer(text):
            if is_definition(text, m.end() - 1):
                continue
            where = f"{shown}/{rel}:{line_of(text, m.start())}"
            problems.append(f"{where}: '{own}' calls the public function {m.group(1)}()")
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--player", default=os.path.join(here, "..", "player"),
                        help="the player's source folder (default: player/ beside scripts/)")
    parser.add_argument("--header", help="the public header (default: PLAYER/xm_player.h)")
    args = parser.parse_args()

    player = os.path.normpath(args.player)
    header = args.header or os.path.join(player, "xm_player.h")
    if not os.path.isdir(player):
        print(f"check_layers: no folder {player}", file=sys.stderr)
        return 2
    try:
        with open(header, encoding="utf-8", errors="replace") as f:
            names = public_names(f.read())
    except OSError as e:
        print(f"check_layers: cannot read the public header: {e}", file=sys.stderr)
        return 2
    if not names:
        print(f"check_layers: {header} declares no XM_API function", file=sys.stderr)
        return 2

    shown = os.path.basename(os.path.abspath(player))
    files = sources(player)
    texts = {}
    for rel in files:
        with open(os.path.join(player, rel), encoding="utf-8", errors="replace") as f:
            texts[rel] = f.read()

    unknown = {layer_of(rel) for rel in files} - set(LAYERS)
    problems = check_includes(player, shown, files, texts, unknown)
    problems += check_calls(shown, files, texts, names)
    script = os.path.basename(__file__)
    for layer in sorted(unknown):
        problems.append(f"{shown}/{layer}/: the folder '{layer}' has no row in the layer table "
                        f"(LAYERS in {script}): a new folder needs a row naming the layers it may include")

    for line in problems:
        print(line)
    if problems:
        print(f"check_layers: {len(problems)} violation(s) in {len(files)} files", file=sys.stderr)
        return 1
    print(f"check_layers: {len(files)} files, {len(names)} public functions: "
          "every include within its layer's row, no internal call of a public function")
    return 0


if __name__ == "__main__":
    sys.exit(main())
