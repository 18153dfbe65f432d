#!/usr/bin/env bash
# size-report.sh — builds the size build (CMAKE_BUILD_TYPE=MinSizeRel) for
# Linux and, with mingw-w64, for Windows, checks that it renders every
# module of ../shared/xm/ byte for byte as the release build does (the
# Windows programs under Wine), and prints:
#   - the stripped sizes of compo-filler.exe, xmplay.exe, the Linux
#     compo-filler and xmplay, and of a "hello world" built with the same
#     toolchains and flags (static for Windows, as our programs are);
#   - the player's code and data in compo-filler by part (load, replay,
#     mix, output), from the linker maps the size build writes;
#   - the peak resident size of the demo playing track.xm and of xmplay
#     playing the largest module of ../shared/xm/, against the file size.
# Targets: compo-filler.exe at most 64 KB, the player's code at most 24 KB;
# a target that is not met is reported with the functions that hold it
# above (XM_SIZE_ENFORCE=1 makes that a failure).
#
# Usage: bash scripts/size-report.sh
#   XM_BUILD_DIR   release build folder with bin/xmplay (default: build;
#                  configured and built here when missing)
#   XM_JOBS        parallel build and render jobs (default: nproc)
# The size builds go to build-size/ and build-windows-size/. Without the
# mingw-w64 compiler or Wine the Windows rows are skipped with a message.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

case "${1:-}" in
  -h|--help)
    awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}"
    exit 0 ;;
esac

XM_MODULES="$XM_ROOT/../shared/xm"
LINUX_SIZE="$XM_ROOT/build-size"
WINDOWS_SIZE="$XM_ROOT/build-windows-size"
EXE_TARGET=$((64 * 1024))
CODE_TARGET=$((24 * 1024))
MAPS="python3 $XM_ROOT/scripts/size_map.py"
WORK=$(mktemp -d /tmp/xm-size-report.XXXXXX)
XM_REFERENCE_SUMS="${XM_REFERENCE_SUMS:-$WORK/reference-sums}"
WINE=""
WINESERVER=""
cleanup() {
  if [ -n "$WINESERVER" ] && [ -n "${WINEPREFIX:-}" ]; then "$WINESERVER" -k 2>/dev/null || true; fi
  rm -rf "$WORK"
  return 0
}
trap cleanup EXIT

# The Linux build's packages are required; the Windows rows' (the
# mingw-w64 compiler and Wine) are installed where that is possible.
xm_require_packages "${XM_PACKAGES_BUILD[@]}" python3
XM_PACKAGES_SIZE_WINDOWS=(g++-mingw-w64-x86-64-posix wine64)
for p in "${XM_PACKAGES_SIZE_WINDOWS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' && [ "$(id -u)" -eq 0 ]; then
    xm_apt_install "$p" >/dev/null ||
      echo "could not install $p"
  fi
done
WINDOWS=1
MINGW_CXX=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++ || true)
if [ -z "$MINGW_CXX" ]; then
  WINDOWS=0
  echo "Windows rows skipped: no mingw-w64 compiler (package g++-mingw-w64-x86-64-posix)"
fi

build_quietly() {  # build_quietly DIR TARGET...
  local dir="$1" log="$WORK/build-$(basename "$1").log"
  shift
  if ! cmake --build "$dir" -j "$XM_JOBS" --target "$@" >"$log" 2>&1; then
    tail -n 60 "$log"
    return 1
  fi
  grep -E 'warning|error' "$log" || true
}

stage_build() {
  if [ ! -x "$XM_BUILD/bin/xmplay" ] || [ ! -f "$XM_BUILD/track.xm" ]; then
    xm_configure -DXM_BUILD_BENCH=OFF "${XM_CI_OPTIONS[@]}" >/dev/null
    build_quietly "$XM_BUILD" xmplay track_xm
  fi
  cmake -S "$XM_ROOT" -B "$LINUX_SIZE" -DCMAKE_BUILD_TYPE=MinSizeRel -DXM_BUILD_TESTS=OFF -DXM_BUILD_BENCH=OFF \
    "${XM_CI_OPTIONS[@]}" >/dev/null
  build_quietly "$LINUX_SIZE" compo-filler xmplay
  if [ "$WINDOWS" = 1 ]; then
    cmake -S "$XM_ROOT" -B "$WINDOWS_SIZE" -DCMAKE_TOOLCHAIN_FILE="$XM_ROOT/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel -DXM_BUILD_TESTS=OFF -DXM_BUILD_BENCH=OFF "${XM_CI_OPTIONS[@]}" >/dev/null
    build_quietly "$WINDOWS_SIZE" compo-filler xmplay
  fi
  # The baseline: hello world with the same compilers and size flags.
  printf '#include <cstdio>\nint main() { std::printf("hello, world\\n"); }\n' >"$WORK/hello.cpp"
  g++ -Os -ffunction-sections -fdata-sections -Wl,--gc-sections -s "$WORK/hello.cpp" -o "$WORK/hello"
  if [ "$WINDOWS" = 1 ]; then
    "$MINGW_CXX" -Os -ffunction-sections -Wl,--gc-sections -s -static -static-libgcc -static-libstdc++ \
      "$WORK/hello.cpp" -o "$WORK/hello.exe"
  fi
}

# ---- identical output ----
# Every module and the demo's track, whole: the size build's xmplay against
# the release build's, byte for byte (cmp names the first difference).
compare_renders() {  # compare_renders LABEL COMMAND-PREFIX...
  local label="$1" same=0 differ=0 module list="$WORK/compare.txt"
  shift
  local modules=("$XM_BUILD/track.xm")
  [ -d "$XM_MODULES" ] && modules+=("$XM_MODULES"/*.xm)
  : >"$list"
  export -f compare_one xm_reference_sum xm_file_sum
  export XM_BUILD WORK XM_REFERENCE_SUMS
  printf '%s\0' "${modules[@]}" | xargs -0 -n 1 -P "$XM_JOBS" bash -c 'compare_one "$@"' _ "$@" >"$list"
  same=$(grep -c '^same' "$list" || true)
  differ=$(grep -c '^DIFFERENT' "$list" || true)
  grep '^DIFFERENT' "$list" || true
  echo "$label: $same of ${#modules[@]} renders identical to the release build's, $differ different"
  [ "$differ" -eq 0 ] && [ "$same" -eq ${#modules[@]} ]
}
compare_one() {  # compare_one COMMAND-PREFIX... MODULE
  local module="${*: -1}" name where reference
  local command=("${@:1:$#-1}")
  name=$(basename "$module")
  local ref="$WORK/$name.$$.release.raw" out="$WORK/$name.$$.size.raw"
  # The release build's render summed once a run (scripts/common.sh: shared
  # with the windows and cross stages); rendered again only for cmp.
  reference=$(xm_reference_sum "$XM_BUILD/bin/xmplay" "$module" 2>/dev/null) || reference=""
  "${command[@]}" -q -o "$out" "$module" >/dev/null 2>&1 || true
  if [ -n "$reference" ] && [ -f "$out" ] && [ "$reference" = "$(xm_file_sum "$out")" ]; then
    echo "same $name"
  else
    "$XM_BUILD/bin/xmplay" -q -o "$ref" "$module" >/dev/null 2>&1 || true
    where=$(cmp "$ref" "$out" 2>&1) || true
    echo "DIFFERENT $name: ${where:-no render}"
  fi
  rm -f "$ref" "$out"
}

# The windows stage's prefix when it left one in the run's folder
# (XM_RUN_TMP, scripts/windows-tests.sh), else a new one.
start_wine() {
  local shared="${XM_RUN_TMP:-/nonexistent}/wine-prefix"
  export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [ -f "$shared/system.reg" ] && WINEPREFIX="$shared"
  export PULSE_SERVER="unix:$WORK/no-server"
  unset DISPLAY
  mkdir -p "$WINEPREFIX"
  WINE=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine || true)
  WINESERVER=$(command -v /usr/lib/wine/wineserver || command -v wineserver || true)
  [ -n "$WINE" ] && [ -n "$WINESERVER" ] || return 1
  "$WINESERVER" -p
  if [ "$WINEPREFIX" = "$shared" ]; then
    echo "Wine prefix of the windows stage: $WINEPREFIX"
  else
    "$WINE" wineboot --init >"$WORK/wineboot.log" 2>&1
  fi
}

stage_identical() {
  compare_renders "Linux size build" "$LINUX_SIZE/bin/xmplay"
  if [ "$WINDOWS" = 1 ]; then
    if start_wine; then
      # The Windows release build gives the Linux release bytes (the
      # windows stage checks that): so does its size build.
      compare_renders "Windows size build under Wine" "$WINE" "$WINDOWS_SIZE/bin/xmplay.exe"
    else
      echo "Windows size build not compared: Wine is not installed (package wine64)"
    fi
  fi
}

# ---- the report ----
VERDICT_FAILED=0
size_row() {  # size_row LABEL FILE [TARGET]
  local bytes verdict=""
  [ -f "$2" ] || return 0
  bytes=$(stat -c %s "$2")
  if [ -n "${3:-}" ]; then
    if [ "$bytes" -le "$3" ]; then
      verdict="target $(($3 / 1024)) KB: met"
    else
      verdict="target $(($3 / 1024)) KB: OVER by $((bytes - $3)) bytes"
      VERDICT_FAILED=1
    fi
  fi
  printf '| %-34s | %9d | %7.1f | %s\n' "$1" "$bytes" "$(echo "$bytes" | awk '{ print $1 / 1024 }')" "$verdict"
}

stage_sizes() {
  echo "| program (stripped)                 |     bytes |      KB |"
  if [ "$WINDOWS" = 1 ]; then
    size_row "compo-filler.exe (size build)" "$WINDOWS_SIZE/bin/compo-filler.exe" "$EXE_TARGET"
    size_row "xmplay.exe (size build)" "$WINDOWS_SIZE/bin/xmplay.exe"
    size_row "hello world .exe (static, -Os)" "$WORK/hello.exe"
    # For comparison: the release build's demo of the windows stage, when
    # it is there, stripped.
    local release="$XM_ROOT/${XM_WINDOWS_BUILD_DIR:-build-windows}/bin/compo-filler.exe"
    if [ -f "$release" ] && x86_64-w64-mingw32-strip -o "$WORK/release-compo-filler.exe" "$release" 2>/dev/null; then
      size_row "compo-filler.exe (release, stripped)" "$WORK/release-compo-filler.exe"
    fi
  fi
  size_row "compo-filler, Linux (size build)" "$LINUX_SIZE/bin/compo-filler"
  size_row "xmplay, Linux (size build)" "$LINUX_SIZE/bin/xmplay"
  size_row "hello world, Linux (-Os)" "$WORK/hello"
  if [ "$WINDOWS" = 1 ] && [ "$(stat -c %s "$WINDOWS_SIZE/bin/compo-filler.exe")" -gt "$EXE_TARGET" ]; then
    $MAPS members "$WINDOWS_SIZE/bin/compo-filler.exe.map"
  fi
}

parts_of() {  # parts_of LABEL MAP
  echo
  echo "player in $1, bytes by part:"
  local limit=()
  [ "$1" = "compo-filler.exe" ] && limit=(--limit "$CODE_TARGET")
  $MAPS parts "$2" "$XM_ROOT/player" "${limit[@]}" | tee "$WORK/parts.txt"
  if grep -q 'OVER the target' "$WORK/parts.txt"; then VERDICT_FAILED=1; fi
}

stage_parts() {
  [ "$WINDOWS" = 1 ] && parts_of "compo-filler.exe" "$WINDOWS_SIZE/bin/compo-filler.exe.map"
  parts_of "the Linux compo-filler" "$LINUX_SIZE/bin/compo-filler.map"
}

# Peak resident size, and the largest private (anonymous) part of it: the
# module, the ring, the tables and the stacks; the rest is mapped files,
# mostly shared libraries.
memory_row() {  # memory_row LABEL FILE KB-PAIR
  local file_kb="-"
  [ -n "$2" ] && file_kb=$(stat -c %s "$2" | awk '{ printf "%.1f", $1 / 1024 }')
  printf '| %-50s | %7s | %8d | %9d |\n' "$1" "$file_kb" ${3}
}

stage_memory() {
  local demo_dir="$WORK/demo" largest
  mkdir -p "$demo_dir"
  cp "$XM_BUILD/track.xm" "$demo_dir/track.xm"
  echo "| size build, Linux, virtual device                  | file KB | peak RSS | anonymous |"
  memory_row "compo-filler playing track.xm (4 s)" "$demo_dir/track.xm" \
    "$($MAPS rss --cwd "$demo_dir" --env XM_AUDIO_DRIVER=virtual --stdin-after 4 --keys '\x1b' -- \
      "$LINUX_SIZE/bin/compo-filler")"
  if [ -d "$XM_MODULES" ]; then
    largest=$(ls -S "$XM_MODULES"/*.xm | head -n 1)
    memory_row "xmplay playing $(basename "$largest") (4 s)" "$largest" \
      "$($MAPS rss --env XM_AUDIO_DRIVER=virtual -- "$LINUX_SIZE/bin/xmplay" -q --seconds 4 "$largest")"
  else
    echo "xmplay row skipped: no module folder at $XM_MODULES"
  fi
}

for stage in build identical sizes parts memory; do
  xm_stage "size: $stage"
  SECONDS=0
  "stage_$stage"
  echo "($stage took ${SECONDS} s)"
done
if [ "$VERDICT_FAILED" = 1 ]; then
  echo "A size target is not met (see above)."
  [ "${XM_SIZE_ENFORCE:-0}" = 1 ] && exit 1
fi
exit 0
