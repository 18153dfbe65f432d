#!/usr/bin/env bash
# cross-tests.sh — cross-builds the player, the tools and the tests for
# 64-bit ARM (aarch64) and 32-bit x86 (i686, SSE2 floats) Linux with
# Debian's cross compilers, without PortAudio, and runs them under
# qemu-user: the unit suite (with it the runtime-math test: the integers
# the player takes from pow and sin over their whole input range, its lines
# shown on their own), and whole-song
# offline renders at 44100 Hz of every module of ../shared/xm/ and of the
# demo's track.xm, each compared byte for byte with the native x86-64
# render.
#
# Usage: bash scripts/cross-tests.sh [TARGET...]   (aarch64, i686; default both)
#   XM_BUILD_DIR        native build folder with bin/xmplay (default: build;
#                       configured and built here when missing)
#   XM_CROSS_REQUIRED=1 fail, instead of skipping, when the cross compilers
#                       or qemu-user cannot be installed
#   XM_CROSS_UNIT       fast (default): the unit suite without its slowest
#                       tests under emulation (listed below and in the log);
#                       all: the whole unit suite
#   XM_JOBS             parallel build, test and render jobs (default: nproc)
#
# Each target builds in build-TARGET (the folders are kept between runs).
# The native render of each module is summed once (SHA-256), the emulated
# one through a pipe; where they differ, cmp names the first byte.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

case "${1:-}" in
  -h|--help)
    awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}"
    exit 0 ;;
esac

XM_MODULES="$XM_ROOT/../shared/xm"
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(aarch64 i686)
WORK=""
cleanup() {
  [ -n "$WORK" ] && rm -rf "$WORK"
  return 0
}
trap cleanup EXIT

# Debian packages per target: the cross compiler (with its C library, the
# root qemu runs the programs in) and the emulator; GoogleTest's sources.
packages_of() {
  case "$1" in
    aarch64) echo g++-aarch64-linux-gnu ;;
    i686) echo g++-i686-linux-gnu ;;
    *) echo "unknown target: $1 (aarch64 or i686)" >&2; exit 2 ;;
  esac
}
XM_PACKAGES_CROSS=(qemu-user googletest cmake make)

stage_packages() {
  local wanted=("${XM_PACKAGES_CROSS[@]}") target missing
  for target in "${TARGETS[@]}"; do wanted+=("$(packages_of "$target")"); done
  missing=$(xm_missing_packages "${wanted[@]}")
  [ -z "$missing" ] && return 0
  # shellcheck disable=SC2086
  if [ "$(id -u)" -eq 0 ] && xm_apt_install $missing; then
    return 0
  fi
  if [ "${XM_CROSS_REQUIRED:-0}" = 1 ]; then
    echo "Cannot install: $missing" >&2
    exit 1
  fi
  echo "Cross tests skipped: cannot install $missing"
  exit 0
}

# The native xmplay (and the demo's track.xm) the renders are compared with.
NATIVE=""
stage_native() {
  if [ ! -x "$XM_BUILD/bin/xmplay" ] || [ ! -f "$XM_BUILD/track.xm" ]; then
    xm_configure -DXM_BUILD_BENCH=OFF "${XM_CI_OPTIONS[@]}" >/dev/null
    cmake --build "$XM_BUILD" -j "$XM_JOBS" --target xmplay track_xm >/dev/null
  fi
  NATIVE="$XM_BUILD/bin/xmplay"
  echo "native renders by $NATIVE ($(uname -m))"
}

build_dir_of() { echo "$XM_ROOT/build-$1"; }

stage_build() {  # stage_build TARGET
  local dir
  dir=$(build_dir_of "$1")
  cmake -S "$XM_ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$XM_ROOT/cmake/$1-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXM_WITH_PORTAUDIO=OFF -DXM_BUILD_TESTS=ON -DXM_BUILD_BENCH=OFF \
    "${XM_CI_OPTIONS[@]}" >/dev/null
  # The log only on a failure; warnings always (but the linker's note on
  # GoogleTest's getaddrinfo in the static i686 programs, which never run it).
  local log="$WORK/build-$1.log"
  if ! cmake --build "$dir" -j "$XM_JOBS" >"$log" 2>&1; then
    tail -n 80 "$log"
    return 1
  fi
  grep -E 'warning|error' "$log" | grep -v "statically linked applications requires at runtime" || true
  [ -x "$dir/bin/xmplay" ] || { echo "missing $dir/bin/xmplay" >&2; exit 1; }
  file "$dir/bin/xmplay" | sed "s|$dir/||"
}

# The unit suite, each test program under qemu (the toolchain's emulator).
# The tests that need a real device or a terminal are not in a build
# without PortAudio (see tests/CMakeLists.txt).
stage_unit() {  # stage_unit TARGET
  local dir log status=0 filter=(-L unit)
  dir=$(build_dir_of "$1")
  log="$WORK/ctest-$1.log"
  if [ "${XM_CROSS_UNIT:-fast}" = fast ]; then
    filter+=(-E "$(slow_tests_regex)")
    echo "unit suite without its ${#XM_CROSS_SLOW_TESTS[@]} slowest tests and the FT2 suite's table under emulation (XM_CROSS_UNIT=all runs them):"
    printf '  %s\n' "${XM_CROSS_SLOW_TESTS[@]}"
  fi
  (cd "$dir" && ctest "${filter[@]}" --output-on-failure -j "$XM_JOBS" --timeout 600) >"$log" 2>&1 || status=$?
  grep -E -A 200 '^[0-9]+% tests passed' "$log" | grep -v '^$' || tail -n 60 "$log"
  # The runtime-math cases (in the suite, the same program under the same
  # emulator): the integers derived from the C library's pow and sin must be
  # those of glibc on x86-64.
  grep -E 'Test +#[0-9]+: RuntimeMath\.' "$log" | sed -E 's/^ *[0-9]+\/[0-9]+ +//; s/ \.{3,} +/ /' || true
  if [ "$status" -ne 0 ]; then
    grep -E -B 2 -A 30 '\*\*\*Failed|\*\*\*Exception|\*\*\*Timeout' "$log" | head -n 300
    return "$status"
  fi
}

# The unit tests left out by XM_CROSS_UNIT=fast: each takes 5 s or more
# under qemu (together about three quarters of the suite's CPU time), and
# each checks robustness or timing over many repetitions (cut and flipped
# files, every failing allocation, every counter origin, minutes of real
# modules, a hundred starts, live playback, a stopped clock) or renders
# the real songs again (on every mixing path, sought at random) rather
# than arithmetic the whole-song renders below do not already compare.
XM_CROSS_SLOW_TESTS=(
  BadInputs.CutAtEveryBoundaryAndAtRandomPoints
  BadInputs.SingleHeaderBytesFlipped
  BadInputs.CountsAndSizesSetToZeroMaximalOrAbsurd
  FaultInjection.EveryAllocationOfARealModuleLoadFailsCleanly
  CounterWrap.StreamBlocksPositionAndFramesGoOnAtEveryOrigin
  RealModules.PlayForMinutesWithinBounds
  PlayRepeatedly.AHundredStartsOnTheSameDeviceThenItPlaysTheStream
  Xmplay.LivePlaybackPlaysEachFileToItsEndAndKeysQuitOrSkip
  Xmplay.TimeStoppedDoesNotCountOnTheVirtualDevice
  MixPaths.RealSongsRenderTheSameOnEveryPath
  MixPaths.SongsInTheFt2ReadingRenderTheSameOnEveryPath
  Seek.RandomRowsAndFramesOfEveryRealModuleAtTwoRates
)
# Also left out there: the FT2 behaviour suite's table (Table/Ft2Suite.*,
# about a third of the suite's time under qemu, most of it the test's own
# spectrum analysis): its verdicts follow from the renders' bytes, which the
# FT2 reading's golden hashes pin on these machines.
slow_tests_regex() {
  local t out=""
  for t in "${XM_CROSS_SLOW_TESTS[@]}"; do out+="${out:+|}^${t//./\\.}\$"; done
  echo "$out|^Table/Ft2Suite\\."
}

emulator_of() {
  case "$1" in
    aarch64) command -v qemu-aarch64 || command -v qemu-aarch64-static ;;
    i686) command -v qemu-i386 || command -v qemu-i386-static ;;
  esac
}

# One module: the native render's byte count and SHA-256 (made once a run,
# shared with the windows and size stages: scripts/common.sh), against the
# SHA-256 of the emulated render, which goes through a pipe; on a
# difference both renders again, the native one to a file, the emulated one
# into cmp against it. Prints "same FRAMES NAME" or "DIFFERENT FRAMES NAME:
# where". Run by xargs, several at once.
render_one() {  # render_one TARGET MODULE
  local target="$1" module="$2" dir name native reference frames sum where
  dir=$(build_dir_of "$target")
  name=$(basename "$module")
  native="$WORK/$target.$name.native.raw"
  reference=$(xm_reference_sum "$NATIVE" "$module" 2>"$native.err") || {
    echo "DIFFERENT 0 $name: the native render failed: $(head -n 1 "$native.err")"
    rm -f "$native.err"
    return 0
  }
  frames=$(( ${reference%% *} / 4 ))
  sum=$("$(emulator_of "$target")" -L "/usr/$target-linux-gnu" "$dir/bin/xmplay" -q -o - "$module" 2>"$native.err" |
    sha256sum | cut -c1-64)
  if [ "$sum" = "${reference#* }" ] && [ "$frames" -gt 0 ]; then
    echo "same $frames $name"
  else
    "$NATIVE" -q -o "$native" "$module" >/dev/null 2>&1 || true
    where=$("$(emulator_of "$target")" -L "/usr/$target-linux-gnu" "$dir/bin/xmplay" -q -o - "$module" 2>/dev/null |
      cmp "$native" - 2>&1) || true
    echo "DIFFERENT $frames $name: ${where:-no output} $(head -n 1 "$native.err")"
  fi
  rm -f "$native" "$native.err"
}
export -f render_one build_dir_of emulator_of xm_reference_sum xm_file_sum
export XM_ROOT NATIVE XM_REFERENCE_SUMS

stage_renders() {  # stage_renders TARGET
  local target="$1" modules=() list start elapsed same differ frames
  if [ -d "$XM_MODULES" ]; then
    modules=("$XM_MODULES"/*.xm)
  else
    echo "no module folder at $XM_MODULES: only the demo's track.xm"
  fi
  modules+=("$XM_BUILD/track.xm")
  list="$WORK/renders-$target.txt"
  start=$(date +%s%N)
  printf '%s\0' "${modules[@]}" | WORK="$WORK" xargs -0 -n 1 -P "$XM_JOBS" bash -c 'render_one "$0" "$1"' "$target" >"$list"
  elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
  grep '^DIFFERENT' "$list" || true
  same=$(grep -c '^same' "$list" || true)
  differ=$(grep -c '^DIFFERENT' "$list" || true)
  frames=$(awk '{ n += $2 } END { print n + 0 }' "$list")
  awk -v target="$target" -v same="$same" -v differ="$differ" -v frames="$frames" -v elapsed="$elapsed" \
      -v jobs="$XM_JOBS" 'BEGIN {
    minutes = frames / 44100 / 60
    printf "%s: %d modules identical to the x86-64 render, %d different; %.1f minutes of audio (%d frames) ", target, same, differ, minutes, frames
    printf "in %.1f s with %d jobs: %.1fx real time per job\n", elapsed / 1000, jobs, frames / 44.1 / elapsed / jobs
  }'
  [ "$differ" -eq 0 ]
}

WORK=$(mktemp -d /tmp/xm-cross-tests.XXXXXX)
XM_REFERENCE_SUMS="${XM_REFERENCE_SUMS:-$WORK/reference-sums}"
xm_stage "cross: packages"
stage_packages
xm_stage "cross: native renders"
stage_native
for target in "${TARGETS[@]}"; do
  for step in build unit renders; do
    xm_stage "cross $target: $step"
    SECONDS=0
    "stage_$step" "$target"
    echo "($step took ${SECONDS} s)"
  done
done
echo
echo "All cross stages passed: ${TARGETS[*]}"
