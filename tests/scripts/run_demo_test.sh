#!/usr/bin/env bash
# run_demo_test.sh — scripts/run-demo.sh on an existing build folder where
# no audio device opens (XM_AUDIO_DRIVER=none): it builds the demo's targets
# there without changing the folder's CMake cache, the demo's own output is
# its one error line, and the script then says that no audio device could
# be opened and how to watch the demo on the virtual device; exit status 1.
#
# Usage: run_demo_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir="$1"
build_dir="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

before="$(md5sum < "$build_dir/CMakeCache.txt")"
status=0
XM_AUDIO_DRIVER=none XM_BUILD_DIR="$build_dir" XM_JOBS=2 bash "$source_dir/scripts/run-demo.sh" \
  </dev/null >"$work/out" 2>"$work/err" || status=$?
after="$(md5sum < "$build_dir/CMakeCache.txt")"

fail() {
  echo "FAIL: $*"
  echo "--- stdout:"; cat "$work/out"
  echo "--- stderr:"; cat "$work/err"
  exit 1
}
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
[ "$before" = "$after" ] || fail "the build folder's CMakeCache.txt changed"
grep -q 'configure' "$work/out" && fail "the existing build folder was configured again"
[ "$(grep -c 'Error upon initialization.' "$work/out")" -eq 1 ] || fail "the demo's error line is missing"
grep -q 'no audio output device could be opened' "$work/err" || fail "no hint about the audio device"
grep -q 'XM_AUDIO_DRIVER=virtual' "$work/err" || fail "no hint about the virtual device"
echo "PASS"
