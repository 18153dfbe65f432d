#!/usr/bin/env bash
# format.sh — formats the C and C++ sources with clang-format (.clang-format
# at the top, tools/compose_track/.clang-format there), or checks them.
#
# Usage: bash scripts/format.sh            rewrite every unformatted file
#        bash scripts/format.sh --check    change nothing; list the files
#                                          that differ and show how; exit 1
#                                          when there is one
#        bash scripts/format.sh FILE...    only these files (either mode)
#
# The result depends on clang-format's version: the check wants the major
# version of Debian's package (XM_CLANG_FORMAT_MAJOR, default 14) and stops
# with a message under another one; XM_CLANG_FORMAT=path picks the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
want_major="${XM_CLANG_FORMAT_MAJOR:-14}"

check=0
files=()
for arg in "$@"; do
  case "$arg" in
    --check) check=1 ;;
    -h|--help) sed -n '2,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "format.sh: unknown option $arg (see --help)" >&2; exit 2 ;;
    *) files+=("$arg") ;;
  esac
done

tool="${XM_CLANG_FORMAT:-}"
if [ -z "$tool" ]; then
  for candidate in "clang-format-$want_major" clang-format; do
    if command -v "$candidate" >/dev/null 2>&1; then tool="$candidate"; break; fi
  done
fi
if [ -z "$tool" ]; then
  echo "format.sh: clang-format not found (Debian: apt-get install clang-format)" >&2
  exit 2
fi
version="$("$tool" --version)"
major="$(printf '%s\n' "$version" | sed -n 's/.*version \([0-9][0-9]*\)\..*/\1/p' | head -n 1)"
if [ "$major" != "$want_major" ]; then
  echo "format.sh: $tool is version ${major:-unknown} ($version); the formatting is defined by" >&2
  echo "clang-format $want_major (set XM_CLANG_FORMAT to it, or XM_CLANG_FORMAT_MAJOR to move to another)" >&2
  exit 2
fi

cd "$root"
if [ ${#files[@]} -eq 0 ]; then
  # Every C and C++ source of the repository (tracked or new, not ignored),
  # never a build folder's.
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.c' '*.h' '*.cpp' '*.hpp' |
                         grep -v -E '^build[^/]*/' | sort -u)
  else
    mapfile -t files < <(find . -path './build*' -prune -o -type f \( -name '*.c' -o -name '*.h' -o -name '*.cpp' \) \
                         -print | sed 's|^\./||' | sort)
  fi
fi

unformatted=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if [ "$check" -eq 1 ]; then
    if ! "$tool" --style=file "$f" | cmp -s - "$f"; then unformatted+=("$f"); fi
  else
    "$tool" --style=file -i "$f"
  fi
done

if [ "$check" -eq 1 ]; then
  if [ ${#unformatted[@]} -gt 0 ]; then
    echo "Not formatted ($tool, version $major): ${#unformatted[@]} file(s):"
    printf '  %s\n' "${unformatted[@]}"
    echo
    for f in "${unformatted[@]}"; do
      "$tool" --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - | head -n 40 || true
    done
    echo
    echo "Run 'bash scripts/format.sh' to format them."
    exit 1
  fi
  echo "All ${#files[@]} C and C++ files are formatted (clang-format $major)."
fi
