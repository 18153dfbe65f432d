#!/usr/bin/env bash
# run-tests.sh — builds everything and runs every test. Installs the Debian
# packages it needs when they are missing (as root; otherwise it prints the
# install command and stops). Exits with the status of the first stage that
# fails; prints each stage's wall time and result at the end, also then.
#
# Usage: bash scripts/run-tests.sh       (XM_BUILD_DIR=... to build elsewhere,
#                                         XM_JOBS=N for the parallelism,
#                                         XM_STAGES="build load" for some stages)
#
# The work is a list of stages, run in order; a new stage is a function
# stage_NAME plus its name appended to STAGES.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

case "${1:-}" in
  -h|--help)
    sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 0 ;;
esac

# The build's, the tests', PulseAudio and GStreamer, with those of the chosen stages
# that cannot do without theirs (format, load, coverage, fuzz), in one
# install; each of those stages still checks its own, for XM_STAGES runs
# without this one. The windows, web and cross stages install their own
# (skipped where that fails).
stage_packages() {
  local wanted=("${XM_PACKAGES_BUILD[@]}" "${XM_PACKAGES_TEST[@]}" "${XM_PACKAGES_SOUNDSERVER[@]}"
    "${XM_PACKAGES_GSTREAMER[@]}") s
  for s in "${STAGES[@]}"; do
    case "$s" in
      format) wanted+=("${XM_PACKAGES_FORMAT[@]}") ;;
      load) wanted+=("${XM_PACKAGES_LOAD[@]}") ;;
      coverage) wanted+=("${XM_PACKAGES_COVERAGE[@]}") ;;
      fuzz) wanted+=("${XM_PACKAGES_FUZZ[@]}") ;;
    esac
  done
  xm_require_packages "${wanted[@]}"
}

# The formatting of every C and C++ file (.clang-format, Debian's
# clang-format): the unformatted files are listed with their diff.
stage_format() {
  xm_require_packages "${XM_PACKAGES_FORMAT[@]}"
  bash "$XM_ROOT/scripts/format.sh" --check
}

# build/ is a Release build (-O3: GCC's flow analysis finds warnings there
# that -O2 does not), so the main suite runs the optimised code and every
# Release warning fails the build; the sanitizer builds are RelWithDebInfo,
# the coverage build Debug, the size build MinSizeRel.
stage_configure() {
  XM_BUILD_TYPE=Release xm_configure -DXM_BUILD_TESTS=ON -DXM_BUILD_BENCH=ON -DXM_SANITIZE=OFF -DXM_TSAN=OFF \
    "${XM_CI_OPTIONS[@]}"
}

stage_build() {
  xm_build
}

# Every GoogleTest case and script test of the build (labels unit, demo, xmplay,
# gstreamer and soundserver; the last plays through a private PulseAudio daemon into a null
# sink, whose recording must equal the offline render bit for bit). CTest's
# summary ("100% tests passed, 0 tests failed out of N") is kept and printed
# again as the last line of the whole run.
XM_TESTS_SUMMARY=""
stage_tests() {
  local log="$XM_BUILD/ctest-main.log"
  local status=0
  (cd "$XM_BUILD" && ctest --output-on-failure -j "$XM_JOBS" --timeout 300) 2>&1 | tee "$log" || status=$?
  XM_TESTS_SUMMARY="$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)"
  return "$status"
}

# Runs a command with address-space randomisation off where the system lets
# us (the thread sanitizer maps fixed regions that high-entropy ASLR can
# collide with); otherwise as it is.
xm_no_aslr() {
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    setarch "$(uname -m)" -R "$@"
  else
    "$@"
  fi
}

# The unit suite again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (leaks checked when each program exits), in its
# own build folder: every memory error, leak or undefined operation fails it.
stage_asan() {
  xm_require_packages "${XM_PACKAGES_BUILD[@]}" "${XM_PACKAGES_TEST[@]}" "${XM_PACKAGES_GSTREAMER[@]}"
  local dir="$XM_BUILD-asan"
  cmake -S "$XM_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXM_BUILD_TESTS=ON -DXM_BUILD_BENCH=OFF \
    -DXM_SANITIZE=ON -DXM_TSAN=OFF "${XM_CI_OPTIONS[@]}"
  cmake --build "$dir" -j "$XM_JOBS"
  (cd "$dir" &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest -L unit --output-on-failure -j "$XM_JOBS" --timeout 600)
}

# The tests that run the streaming thread (playback, offline rendering, the
# virtual device, play with an end, stalls and failed starts, concurrency,
# the counter wrap, modules rendering at once in their own threads, mutes,
# also toggled from another thread while a module plays on the device),
# built with ThreadSanitizer: any data race fails them.
XM_TSAN_TARGETS=(tests_engine tests_device tests_api tests_tools)
XM_TSAN_TESTS='^(Playback|Render|VirtualDevice|VirtualDeviceTest|PlayFrames|StopWhileRendering|PlayRepeatedly|QueriesFromAnotherThread|PlayFaults|Stall|CounterWrap|CounterWrapRealTime|Instances|Mute|SongControl)\.'
stage_tsan() {
  xm_require_packages "${XM_PACKAGES_BUILD[@]}" "${XM_PACKAGES_TEST[@]}"
  local dir="$XM_BUILD-tsan"
  cmake -S "$XM_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXM_BUILD_TESTS=ON -DXM_BUILD_BENCH=OFF \
    -DXM_SANITIZE=OFF -DXM_TSAN=ON "${XM_CI_OPTIONS[@]}"
  cmake --build "$dir" -j "$XM_JOBS" --target "${XM_TSAN_TARGETS[@]}"
  (cd "$dir" &&
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" &&
    xm_no_aslr ctest -R "$XM_TSAN_TESTS" --output-on-failure -j "$XM_JOBS" --timeout 600)
}

# Fuzz smoke: each libFuzzer target (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, leaks count) runs XM_FUZZ_SECONDS (default 20)
# from the writer's seeds, a shrunk copy of every real module and every kept
# regression input. A crash, leak, timeout or out-of-memory fails the stage
# and the input is printed in base64; keep it in tests/regressions/.
XM_FUZZ_TARGETS=(fuzz_play fuzz_loader fuzz_loader_supplied fuzz_paths)
stage_fuzz() {
  xm_require_packages "${XM_PACKAGES_FUZZ[@]}"
  local dir="$XM_BUILD-fuzz" seconds="${XM_FUZZ_SECONDS:-20}" target failed=0
  CC=clang CXX=clang++ cmake -S "$XM_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXM_FUZZ=ON \
    -DXM_BUILD_TESTS=OFF -DXM_BUILD_BENCH=OFF "${XM_CI_OPTIONS[@]}"
  cmake --build "$dir" -j "$XM_JOBS" --target "${XM_FUZZ_TARGETS[@]}" make_fuzz_seeds
  local work="$dir/fuzz-work"
  rm -rf "$work" && mkdir -p "$work/seeds"
  local real="$XM_ROOT/../shared/xm"
  if [ -d "$real" ]; then
    "$dir/bin/make_fuzz_seeds" "$work/seeds" --from "$real"
  else
    echo "real modules not found in $real: seeding with the writer's modules only"
    "$dir/bin/make_fuzz_seeds" "$work/seeds"
  fi
  for target in "${XM_FUZZ_TARGETS[@]}"; do
    mkdir -p "$work/$target/corpus" "$work/$target/findings"
    echo "-- $target: ${seconds}s"
    if ! (cd "$work/$target" && "$dir/bin/$target" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
          -rss_limit_mb=4096 -print_final_stats=1 -dict="$XM_ROOT/tests/fuzz/xm.dict" \
          -artifact_prefix=findings/ corpus "$work/seeds" "$XM_ROOT/tests/fuzz_corpus/seeds" \
          "$XM_ROOT/tests/regressions" > log.txt 2>&1); then
      failed=1
      tail -n 60 "$work/$target/log.txt"
      for f in "$work/$target"/findings/*; do
        [ -f "$f" ] || continue
        echo "finding of $target: $(basename "$f") ($(stat -c %s "$f") bytes), base64:"
        base64 -w 76 "$f"
      done
    fi
    # libFuzzer's own figures: edges covered (cov) and features (ft) after
    # the seeds were read (INITED) and at the end (DONE).
    local log="$work/$target/log.txt" runs inited final
    runs="$(awk '/^stat::number_of_executed_units/ {print $2}' "$log")"
    inited="$(grep -E '^#[0-9]+[[:space:]]+INITED' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)"
    final="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)"
    echo "$target: ${runs:-?} executions; seeds ${inited:-?}; end ${final:-?}"
  done
  return "$failed"
}

# The Windows build (mingw-w64) and its tests under Wine: the unit suite,
# renders byte for byte against the Linux ones, wave-out into a private
# PulseAudio sink. Skipped with a message where the cross compiler or Wine
# cannot be installed (XM_WINDOWS_REQUIRED=1 makes that a failure).
stage_windows() {
  XM_BUILD_DIR="$XM_BUILD" bash "$XM_ROOT/scripts/windows-tests.sh"
}

# Playback under load (tests/e2e/load_test.py): xmplay and the demo play
# XM_LOAD_SECONDS (default 30) each through a private PulseAudio null sink
# while stress-ng keeps every core busy, as the user running the tests (as
# root: real-time scheduling) and, from root, as `nobody` (setpriv: the
# priority inherited); the recording is compared with the offline render and
# the frames lost per minute are printed. Fails when a case does not play;
# the figures themselves fail nothing. About 4 x XM_LOAD_SECONDS plus 40 s.
stage_load() {
  xm_require_packages "${XM_PACKAGES_SOUNDSERVER[@]}" "${XM_PACKAGES_LOAD[@]}"
  python3 "$XM_ROOT/tests/e2e/load_test.py" --xmplay "$XM_BUILD/bin/xmplay" --demo "$XM_BUILD/bin/compo-filler" \
    --build-dir "$XM_BUILD" --modules-dir "$XM_ROOT/../shared/xm" --seconds "${XM_LOAD_SECONDS:-30}"
}

# Line and branch coverage: the unit suite and the demo's pseudo-terminal
# runs (labels unit and demo; the demo's own code runs only there) built with
# gcov counters (Debug at -O1: -O0 makes the real-module renders some thirty
# times slower; in its own build folder), then gcovr's figures for
# player/, demo/ and tools/, each with all branches and without the
# compiler's exception and unreachable ones. The per-file report goes to coverage.txt in that folder.
# Prints figures, fails nothing by a threshold.
stage_coverage() {
  xm_require_packages "${XM_PACKAGES_BUILD[@]}" "${XM_PACKAGES_TEST[@]}" "${XM_PACKAGES_COVERAGE[@]}"
  local dir="$XM_BUILD-coverage" part
  cmake -S "$XM_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DXM_BUILD_TESTS=ON -DXM_BUILD_BENCH=OFF \
    -DXM_SANITIZE=OFF -DXM_TSAN=OFF -DXM_COVERAGE=ON "${XM_CI_OPTIONS[@]}"
  cmake --build "$dir" -j "$XM_JOBS"
  find "$dir" -name '*.gcda' -delete  # counts of this run only
  # Left out: the renders of every real module on every mix path (in both
  # readings), which take minutes with the counters (seconds without); the
  # mixer's other tests run the same paths.
  (cd "$dir" && ctest -L '^(unit|demo)$' \
    -E '^MixPaths\.(RealSongsRenderTheSameOnEveryPath|SongsInTheFt2ReadingRenderTheSameOnEveryPath)$' --output-on-failure \
    -j "$XM_JOBS" --timeout 600)
  # gcovr replaces the files it writes: every output goes into the build
  # folder, never onto a device or a file of someone else's. gcov reads the
  # counters twice, with all branches and without the exception and
  # unreachable ones (coverage-reachable.json); each part's figures come
  # from those two files.
  # gcovr 5 with -j can hang once a gcov output fails to parse (its worker
  # threads stop, the main one waits): each run is bounded, so the stage
  # then fails with gcovr's log instead of holding the run.
  (cd "$XM_ROOT" &&
    timeout 900 gcovr -r . --object-directory "$dir" -j "$XM_JOBS" -f 'player/' -f 'demo/' -f 'tools/' \
      --json "$dir/coverage.json" --txt "$dir/coverage.txt" "$dir" > "$dir/gcovr.log" 2>&1 &&
    timeout 900 gcovr -r . --object-directory "$dir" -j "$XM_JOBS" -f 'player/' -f 'demo/' -f 'tools/' \
      --exclude-throw-branches --exclude-unreachable-branches \
      --json "$dir/coverage-reachable.json" "$dir" >> "$dir/gcovr.log" 2>&1) ||
    { cat "$dir/gcovr.log"; return 1; }
  printf '%-8s %-28s %-28s %s\n' part lines branches "branches (no exception or unreachable ones)"
  for part in player demo tools; do
    local all none
    all="$(cd "$XM_ROOT" && gcovr -a "$dir/coverage.json" -f "$part/" --print-summary --json-summary "$dir/coverage-$part.json")"
    none="$(cd "$XM_ROOT" && gcovr -a "$dir/coverage-reachable.json" -f "$part/" --print-summary \
      --json-summary "$dir/coverage-$part-reachable.json")"
    printf '%-8s %-28s %-28s %s\n' "$part/" "$(grep '^lines' <<< "$all" | cut -d' ' -f2-)" \
      "$(grep '^branches' <<< "$all" | cut -d' ' -f2-)" "$(grep '^branches' <<< "$none" | cut -d' ' -f2-)"
  done
  echo "per file: $dir/coverage.txt"
}

# The library as another project uses it: installed into a temporary
# prefix, the examples built from there with pkg-config and find_package,
# shared and static, each one's result equal to xmplay -o; and the
# repository inside another project (add_subdirectory) built without
# PortAudio (scripts/outsider-tests.sh).
stage_outsider() {
  bash "$XM_ROOT/scripts/outsider-tests.sh"
}

# The web page: the WebAssembly build (build-web/) and its tests in
# headless Chromium against the native render. Skipped with a message
# where Emscripten or Chromium cannot be installed (XM_WEB_REQUIRED=1
# makes that a failure).
stage_web() {
  XM_BUILD_DIR="$XM_BUILD" bash "$XM_ROOT/scripts/web-tests.sh"
}

# The 64-bit ARM and 32-bit x86 Linux builds under qemu-user: the unit
# suite, the runtime-math test, every real module rendered whole byte for
# byte against this machine's render. Skipped with a message where the
# cross compilers or qemu cannot be installed (XM_CROSS_REQUIRED=1 makes
# that a failure).
stage_cross() {
  XM_BUILD_DIR="$XM_BUILD" bash "$XM_ROOT/scripts/cross-tests.sh"
}

# The size build (MinSizeRel) for Linux and Windows: its renders byte for
# byte against the release build's (Windows under Wine), and the size
# report: stripped programs, the player by part, resident memory.
stage_size() {
  XM_BUILD_DIR="$XM_BUILD" bash "$XM_ROOT/scripts/size-report.sh"
}

STAGES=(packages format configure build tests outsider load coverage asan tsan fuzz windows web cross size)
if [ -n "${XM_STAGES:-}" ]; then
  read -r -a STAGES <<< "$XM_STAGES"
fi

# Each stage's wall time and result, printed as a table when the run ends,
# passed or failed (the EXIT trap); a passing run ends with CTest's summary.
XM_STAGE_MS=()       # wall time of each stage begun, in milliseconds
XM_STAGE_RESULT=()   # pass or FAILED
XM_RUN_START_MS="$(date +%s%3N)"
XM_STAGE_START_MS=""
xm_minutes() {  # xm_minutes MILLISECONDS: m:ss
  local s=$(($1 / 1000))
  printf '%d:%02d' $((s / 60)) $((s % 60))
}
xm_stage_times() {
  local status=$? i ms
  trap - EXIT
  rm -rf "$XM_RUN_TMP"
  if [ -n "$XM_STAGE_START_MS" ]; then  # the stage that was running when the run stopped
    XM_STAGE_MS+=($(($(date +%s%3N) - XM_STAGE_START_MS)))
    XM_STAGE_RESULT+=("$([ "$status" -eq 0 ] && echo pass || echo FAILED)")
  fi
  xm_stage "stage times"
  printf '%-10s %9s %7s  %s\n' stage seconds m:ss result
  for i in "${!STAGES[@]}"; do
    if [ "$i" -lt ${#XM_STAGE_MS[@]} ]; then
      ms=${XM_STAGE_MS[$i]}
      printf '%-10s %7d.%d %7s  %s\n' "${STAGES[$i]}" $((ms / 1000)) $((ms % 1000 / 100)) "$(xm_minutes "$ms")" \
        "${XM_STAGE_RESULT[$i]}"
    else
      printf '%-10s %9s %7s  %s\n' "${STAGES[$i]}" - - "not run"
    fi
  done
  ms=$(($(date +%s%3N) - XM_RUN_START_MS))
  printf '%-10s %7d.%d %7s  %s\n' total $((ms / 1000)) $((ms % 1000 / 100)) "$(xm_minutes "$ms")" \
    "$([ "$status" -eq 0 ] && echo pass || echo "FAILED (exit status $status)")"
  if [ "$status" -eq 0 ]; then
    echo
    echo "All stages passed: ${STAGES[*]}"
    echo "Main suite (CTest):"
    echo "$XM_TESTS_SUMMARY"
  fi
  exit "$status"
}

for stage in "${STAGES[@]}"; do
  if ! declare -F "stage_$stage" > /dev/null; then
    echo "no stage named '$stage'" >&2
    exit 2
  fi
done
# The run's own folder (scripts/common.sh): the mark of the one apt-get
# update, the reference renders' sums shared by the windows, cross and size
# stages. Removed when the run ends.
XM_RUN_TMP="$(mktemp -d /tmp/xm-run.XXXXXX)"
export XM_RUN_TMP XM_REFERENCE_SUMS="$XM_RUN_TMP/reference-sums"
trap xm_stage_times EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for stage in "${STAGES[@]}"; do
  xm_stage "$stage"
  XM_STAGE_START_MS="$(date +%s%3N)"
  "stage_$stage"
  XM_STAGE_MS+=($(($(date +%s%3N) - XM_STAGE_START_MS)))
  XM_STAGE_RESULT+=(pass)
  XM_STAGE_START_MS=""
done
