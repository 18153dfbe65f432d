#!/usr/bin/env bash
# windows-tests.sh — cross-builds the Windows programs with mingw-w64 and
# tests them under Wine, headless: the whole unit test suite (CTest runs
# the .exe files through Wine), offline renders of every module of
# ../shared/xm/ by the Windows xmplay byte for byte against the Linux
# xmplay, the demo and xmplay on the virtual device and without a device,
# and, where PulseAudio can run, playback through wave-out into a private
# null sink compared with the offline render.
#
# Usage: bash scripts/windows-tests.sh
#   XM_WINDOWS_BUILD_DIR  Windows build folder (default: build-windows)
#   XM_BUILD_DIR          Linux build folder with bin/xmplay (default: build;
#                         configured and built here when missing)
#   XM_WINDOWS_REQUIRED=1 fail, instead of skipping, when the cross compiler
#                         or Wine cannot be installed
#   XM_RENDER_SECONDS     seconds of each module to compare (default: each
#                         whole song, to its end)
#   XM_JOBS               parallel build and test jobs (default: nproc)
#
# Wine runs in a private prefix made once per run (about four seconds) with
# a persistent wineserver, stopped with `wineserver -k` at the end; the
# programs' output goes to files, since Wine's helper processes can hold a
# pipe open for seconds after a program has ended.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

case "${1:-}" in
  -h|--help)
    sed -n '2,23p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 0 ;;
esac

XM_WIN_BUILD_DIR="${XM_WINDOWS_BUILD_DIR:-build-windows}"
case "$XM_WIN_BUILD_DIR" in
  /*) XM_WIN_BUILD="$XM_WIN_BUILD_DIR" ;;
  *) XM_WIN_BUILD="$XM_ROOT/$XM_WIN_BUILD_DIR" ;;
esac
XM_MODULES="$XM_ROOT/../shared/xm"
XM_RENDER_SECONDS="${XM_RENDER_SECONDS:-}"
XM_PACKAGES_WINDOWS=(g++-mingw-w64-x86-64-posix wine64 googletest cmake make)
XM_PACKAGES_PULSE=(pulseaudio pulseaudio-utils)

WORK=""
WINE=""
WINESERVER=""
PULSE_PID_FILE=""

cleanup() {
  if [ -n "$PULSE_PID_FILE" ] && [ -s "$PULSE_PID_FILE" ]; then
    kill "$(cat "$PULSE_PID_FILE")" 2>/dev/null || true
  fi
  if [ -n "$WINESERVER" ] && [ -n "${WINEPREFIX:-}" ]; then
    "$WINESERVER" -k 2>/dev/null || true
  fi
  [ -n "$WORK" ] && rm -rf "$WORK"
  return 0
}
trap cleanup EXIT

# Installs what is missing, or says why the Windows tests cannot run.
stage_packages() {
  local missing
  missing=$(xm_missing_packages "${XM_PACKAGES_WINDOWS[@]}")
  if [ -n "$missing" ]; then
    # shellcheck disable=SC2086
    if [ "$(id -u)" -eq 0 ] && xm_apt_install $missing; then
      :
    elif [ "${XM_WINDOWS_REQUIRED:-0}" = 1 ]; then
      echo "Cannot install: $missing" >&2
      exit 1
    else
      echo "Windows tests skipped: cannot install $missing"
      exit 0
    fi
  fi
  # PulseAudio only serves the wave-out stage; without it that stage skips.
  missing=$(xm_missing_packages "${XM_PACKAGES_PULSE[@]}")
  if [ -n "$missing" ] && [ "$(id -u)" -eq 0 ]; then
    # shellcheck disable=SC2086
    xm_apt_install $missing || echo "PulseAudio not installed: the wave-out stage will skip"
  fi
}

stage_configure() {
  cmake -S "$XM_ROOT" -B "$XM_WIN_BUILD" -DCMAKE_TOOLCHAIN_FILE="$XM_ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXM_BUILD_TESTS=ON -DXM_BUILD_BENCH=OFF "${XM_CI_OPTIONS[@]}"
}

stage_build() {
  cmake --build "$XM_WIN_BUILD" -j "$XM_JOBS"
  local exe
  for exe in compo-filler.exe xmplay.exe; do
    [ -f "$XM_WIN_BUILD/bin/$exe" ] || { echo "missing $XM_WIN_BUILD/bin/$exe" >&2; exit 1; }
  done
}

# A private prefix with a server that stays up for the whole run, so that
# each program starts in milliseconds instead of seconds. Made before the
# build, which runs programs too (the track composer, the test listing).
# Under run-tests.sh the prefix is made in the run's folder, XM_RUN_TMP,
# where the size stage finds it (one wineboot a run).
stage_wine() {
  WORK=$(mktemp -d /tmp/xm-windows-tests.XXXXXX)
  XM_REFERENCE_SUMS="${XM_REFERENCE_SUMS:-$WORK/reference-sums}"
  export WINEPREFIX="${XM_RUN_TMP:-$WORK}/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # No sound server of the caller's: the wave-out stage starts its own.
  export PULSE_SERVER="unix:$WORK/no-server"
  unset DISPLAY
  mkdir -p "$WINEPREFIX"
  WINE=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)
  WINESERVER=$(command -v /usr/lib/wine/wineserver || command -v wineserver)
  "$WINESERVER" -p
  "$WINE" wineboot --init >"$WORK/wineboot.log" 2>&1
  # Wine's PulseAudio driver only: its ALSA driver would probe for sound
  # cards and print the ALSA library's complaints on every program's stderr.
  "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >"$WORK/wine-ready.log" 2>&1
  echo "Wine prefix ready: $WINEPREFIX"
}

# The unit tests, each .exe under Wine (the toolchain's emulator). On a
# busy machine Wine now and then fails to start a program at all (the case
# "fails" in 0.01 s with no output); a failed case therefore runs once more,
# and the retries are listed, so a case that fails twice fails the stage.
stage_unit() {
  local log="$WORK/ctest.log" status=0
  (cd "$XM_WIN_BUILD" && ctest --output-on-failure -j "$XM_JOBS" --timeout 300 -L unit --repeat until-pass:2) \
    >"$log" 2>&1 || status=$?
  grep -E '^ *Test +#[0-9]+: .*\*\*\*Failed' "$log" | sed 's/^/  retried: /' || true
  grep -E -A 200 '^[0-9]+% tests passed' "$log" || tail -n 60 "$log"
  if [ "$status" -ne 0 ]; then
    grep -E -B 2 -A 30 '\*\*\*Failed|\*\*\*Exception|\*\*\*Timeout' "$log" | head -n 300
    return "$status"
  fi
}

linux_xmplay() {
  if [ ! -x "$XM_BUILD/bin/xmplay" ] || [ ! -f "$XM_BUILD/track.xm" ]; then
    xm_configure -DXM_BUILD_BENCH=OFF "${XM_CI_OPTIONS[@]}" >/dev/null
    cmake --build "$XM_BUILD" -j "$XM_JOBS" --target xmplay track_xm >/dev/null
  fi
  echo "$XM_BUILD/bin/xmplay"
}

# Offline renders of the Windows xmplay against the Linux xmplay.
stage_renders() {
  if [ ! -d "$XM_MODULES" ]; then
    echo "renders skipped: no module folder at $XM_MODULES"
    return 0
  fi
  local native same=0 differ=0 module name length=() what="whole songs"
  native=$(linux_xmplay)
  if [ -n "$XM_RENDER_SECONDS" ]; then
    length=(--seconds "$XM_RENDER_SECONDS")
    what="${XM_RENDER_SECONDS} s of each song"
  fi
  mkdir -p "$WORK/renders"
  for module in "$XM_MODULES"/*.xm; do
    name=$(basename "$module" .xm)
    "$WINE" "$XM_WIN_BUILD/bin/xmplay.exe" -q --force -o "$WORK/renders/windows.raw" "${length[@]}" "$module" \
      >"$WORK/renders/windows.out" 2>"$WORK/renders/windows.err" || true
    # The Linux render's sum (made once a run, shared with the cross and
    # size stages); on a difference the Linux render itself, for cmp.
    if [ -s "$WORK/renders/windows.raw" ] &&
       [ "$(xm_reference_sum "$native" "$module" "${length[@]}" 2>/dev/null)" = "$(xm_file_sum "$WORK/renders/windows.raw")" ]; then
      same=$((same + 1))
    else
      differ=$((differ + 1))
      "$native" -q --force -o "$WORK/renders/linux.raw" "${length[@]}" "$module" >/dev/null 2>"$WORK/renders/linux.err" || true
      echo "DIFFERENT: $name: $(cmp "$WORK/renders/linux.raw" "$WORK/renders/windows.raw" 2>&1 | head -n 1)"
      cat "$WORK/renders/linux.err" "$WORK/renders/windows.err"
    fi
    rm -f "$WORK/renders/linux.raw" "$WORK/renders/windows.raw"
  done
  # The demo's tune, composed at build time by compose-track.exe under Wine.
  if [ -f "$XM_BUILD/track.xm" ]; then
    if cmp -s "$XM_BUILD/track.xm" "$XM_WIN_BUILD/track.xm"; then
      same=$((same + 1))
    else
      differ=$((differ + 1))
      echo "DIFFERENT: track.xm composed on Windows: $(cmp "$XM_BUILD/track.xm" "$XM_WIN_BUILD/track.xm" 2>&1 | head -n 1)"
    fi
  fi
  echo "renders ($what) and the composed track.xm: $same identical, $differ different"
  [ "$differ" -eq 0 ]
}

CHECKS_PASSED=0
CHECKS_FAILED=0
check() {  # check DESCRIPTION COMMAND...
  local what="$1"
  shift
  if "$@"; then
    CHECKS_PASSED=$((CHECKS_PASSED + 1))
    echo "ok: $what"
  else
    CHECKS_FAILED=$((CHECKS_FAILED + 1))
    echo "FAILED: $what"
  fi
}

# Runs a Windows program in `dir` with stdin from a file, or from a pipe
# that brings the bytes of "keys:BYTES" (printf escapes) after KEY_DELAY
# seconds; output to DIR/stdout and DIR/stderr; leaves the exit code in
# RUN_STATUS.
RUN_STATUS=0
KEY_DELAY=1
run_windows() {  # run_windows DIR STDIN_SPEC TIMEOUT EXE ARGS...
  local dir="$1" input="$2" limit="$3"
  shift 3
  RUN_STATUS=0
  if [ "${input#keys:}" != "$input" ]; then
    local keys="${input#keys:}"
    (sleep "$KEY_DELAY"; printf "$keys") |
      (cd "$dir" && timeout "$limit" "$WINE" "$@" >"$dir/stdout" 2>"$dir/stderr") || RUN_STATUS=$?
  else
    (cd "$dir" && timeout "$limit" "$WINE" "$@" <"$input" >"$dir/stdout" 2>"$dir/stderr") || RUN_STATUS=$?
  fi
}

# The logo, the line of 80 spaces, at least the first scroller frame, and
# line feeds as on every other platform (no CR LF).
demo_output_ok() {
  local out="$1/stdout"
  grep -q "^$(printf '%80s' '')\$" "$out" &&
    grep -q $'\r  GRUNDEL presents you a new fancy compo filler' "$out" &&
    ! grep -q $'\r$' "$out"
}

stage_programs() {
  local d="$WORK/programs"
  mkdir -p "$d/demo" "$d/nomodule" "$d/xmplay"
  cp "$XM_WIN_BUILD/track.xm" "$d/demo/track.xm"

  # No sound server (and Wine's ALSA driver off): waveOutOpen fails, the
  # one line and exit code 1, nothing else on either stream.
  run_windows "$d/demo" /dev/null 30 "$XM_WIN_BUILD/bin/compo-filler.exe"
  check "demo without a sound server prints the one line and exits with 1" \
    test "$RUN_STATUS" -eq 1 -a "$(cat "$d/demo/stdout")" = "Error upon initialization." \
         -a "$(wc -c <"$d/demo/stdout")" -eq 27 -a ! -s "$d/demo/stderr"

  # The virtual device: logo, scroller, Esc (and Enter) from a pipe end it.
  XM_AUDIO_DRIVER=virtual run_windows "$d/demo" 'keys:\033' 30 "$XM_WIN_BUILD/bin/compo-filler.exe"
  check "demo on the virtual device shows logo and scroller, Esc ends it with 0" \
    eval 'test "$RUN_STATUS" -eq 0 && demo_output_ok "$d/demo"'
  XM_AUDIO_DRIVER=virtual run_windows "$d/nomodule" 'keys:\r' 30 "$XM_WIN_BUILD/bin/compo-filler.exe"
  check "demo without track.xm still scrolls, Enter ends it with 0" \
    eval 'test "$RUN_STATUS" -eq 0 && demo_output_ok "$d/nomodule"'

  # xmplay live on the virtual device, a key from a pipe; no device at all.
  XM_AUDIO_DRIVER=virtual run_windows "$d/xmplay" 'keys:q' 30 "$XM_WIN_BUILD/bin/xmplay.exe" "$d/demo/track.xm"
  check "xmplay on the virtual device stops on q, no status line in a file" \
    eval 'test "$RUN_STATUS" -eq 0 && ! grep -q "order" "$d/xmplay/stdout"'
  XM_AUDIO_DRIVER=none run_windows "$d/xmplay" /dev/null 30 "$XM_WIN_BUILD/bin/xmplay.exe" "$d/demo/track.xm"
  check "xmplay without a device says so and exits with 1" \
    eval 'test "$RUN_STATUS" -eq 1 && grep -q "cannot open the audio output device" "$d/xmplay/stderr"'

  # In a terminal, as a user runs them: Wine gives the programs a real
  # console there (the demo then reads the console's key events).
  local pty="$XM_ROOT/tests/windows/pty_run.py" status
  status=0
  (cd "$d/demo" && XM_AUDIO_DRIVER=virtual python3 "$pty" --keys '\x1b' --output "$d/demo/tty" \
    -- "$WINE" "$XM_WIN_BUILD/bin/compo-filler.exe") || status=$?
  check "demo in a terminal: logo and scroller on the console, Esc ends it with 0" \
    eval 'test "$status" -eq 0 && sed "s/\x1b\[[?0-9;]*[A-Za-z]//g" "$d/demo/tty" | grep -aq "GRUNDEL presents you"'
  status=0
  (cd "$d/demo" && XM_AUDIO_DRIVER=virtual python3 "$pty" --keys 'a ' --timeout 6 \
    -- "$WINE" "$XM_WIN_BUILD/bin/compo-filler.exe") || status=$?
  check "demo in a terminal: other keys do not end it" test "$status" -eq 124
  status=0
  (cd "$d/demo" && XM_AUDIO_DRIVER=virtual python3 "$pty" --keys 'q' \
    -- "$WINE" "$XM_WIN_BUILD/bin/xmplay.exe" --loop track.xm) || status=$?
  check "xmplay in a terminal: q ends it with 0" test "$status" -eq 0
  # The keys in Wine's console: the tracker view with its marked row, the
  # help, pause, a seek forward (Right: 5 s), the next order (Down), a
  # mute; then q. The keys start once the view shows its marked row: under
  # Wine on a busy machine the start can take longer than any fixed delay,
  # and keys typed before it arrive bunched (the two spaces then pause and
  # resume before a status line shows "paused").
  status=0
  (cd "$d/demo" && XM_AUDIO_DRIVER=virtual python3 "$pty" --keys '?' --keys ' ' --keys ' ' --keys '\x1b[C' \
    --keys '\x1b[B' --keys '1' --keys 'q' --gap 1.5 --after '> *[0-9]+\|' --delay 1 --output "$d/demo/keys" \
    -- "$WINE" "$XM_WIN_BUILD/bin/xmplay.exe" --view pattern --loop track.xm) || status=$?
  sed "s/\x1b\[[?0-9;]*[A-Za-z]//g" "$d/demo/keys" >"$d/demo/keys.txt"
  check "xmplay in a terminal: the tracker view's heard row, help, pause, 1 mutes, q ends it with 0" \
    eval 'test "$status" -eq 0 && grep -aq "^> *[0-9]*|" "$d/demo/keys.txt" && grep -aq "Space pause/resume" "$d/demo/keys.txt" &&
          grep -aq "paused" "$d/demo/keys.txt" && grep -aq "|1 muted\||1m" "$d/demo/keys.txt"'
  if [ "$CHECKS_FAILED" -gt 0 ]; then  # what the terminal showed last
    echo "exit status $status; the end of xmplay's terminal output:"
    tr '\r' '\n' <"$d/demo/keys.txt" | grep -av '^ *$' | tail -n 15
  fi

  echo "program checks: $CHECKS_PASSED passed, $CHECKS_FAILED failed"
  [ "$CHECKS_FAILED" -eq 0 ]
}

# ---- wave-out through a real sound server ----
# A private PulseAudio daemon with a null sink (the recipe of the Linux
# end-to-end test): Wine's PulseAudio driver opens WAVE_MAPPER on it, and
# what the sink's monitor records must equal the offline render once both
# are aligned on their first non-zero frame. On a busy machine Wine's
# driver now and then feeds the server late and the sink plays 5 ms of
# silence meanwhile; such gaps are reported, and after each the program's
# frames must go on exactly where they stopped.
PULSE_DIR=""
start_pulse() {
  PULSE_DIR="$WORK/pulse"
  mkdir -p "$PULSE_DIR/home" "$PULSE_DIR/run"
  cat >"$PULSE_DIR/default.pa" <<PA
load-module module-null-sink sink_name=xmnull rate=44100 channels=2 format=s16le norewinds=1
set-default-sink xmnull
load-module module-native-protocol-unix socket=$PULSE_DIR/socket auth-anonymous=1
PA
  HOME="$PULSE_DIR/home" XDG_RUNTIME_DIR="$PULSE_DIR/run" pulseaudio -n -F "$PULSE_DIR/default.pa" \
    --daemonize=yes --use-pid-file=yes --exit-idle-time=-1 --disable-shm=yes \
    --log-target=file:"$PULSE_DIR/daemon.log" || return 1
  PULSE_PID_FILE="$PULSE_DIR/run/pulse/pid"
  local i
  for i in $(seq 1 100); do
    PULSE_SERVER="unix:$PULSE_DIR/socket" pactl info >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# Records the sink's monitor while a Windows program plays; the recorder
# starts first and is waited on until its file holds data.
RECORDER_PID=""
start_recording() {  # start_recording FILE
  rm -f "$1"
  PULSE_SERVER="unix:$PULSE_DIR/socket" parecord --raw --latency-msec=20 --format=s16le --rate=44100 \
    --channels=2 -d xmnull.monitor "$1" &
  RECORDER_PID=$!
  local i
  for i in $(seq 1 100); do
    [ -s "$1" ] && return 0
    sleep 0.05
  done
  return 1
}
stop_recording() {
  sleep 0.5  # the last blocks reach the monitor
  kill "$RECORDER_PID" 2>/dev/null || true
  wait "$RECORDER_PID" 2>/dev/null || true
  RECORDER_PID=""
}

stage_waveout() {
  if ! command -v pulseaudio >/dev/null || ! command -v parecord >/dev/null; then
    echo "wave-out stage skipped: pulseaudio and parecord are not installed"
    return 0
  fi
  if ! start_pulse; then
    echo "wave-out stage skipped: the PulseAudio daemon did not start"
    cat "$PULSE_DIR/daemon.log" 2>/dev/null | tail -n 20
    return 0
  fi
  local d="$WORK/waveout" native module name
  mkdir -p "$d/demo"
  native=$(linux_xmplay)
  CHECKS_PASSED=0
  CHECKS_FAILED=0

  # The device layer's own tests, now with a device to open (the wave-out
  # cases: the thread cases need none and ran in the unit stage).
  mkdir -p "$d/unit"
  PULSE_SERVER="unix:$PULSE_DIR/socket" run_windows "$d/unit" /dev/null 120 "$XM_WIN_BUILD/bin/tests_platform.exe" \
    --gtest_filter='WaveOut.*'
  check "the wave-out device tests with a sound server (none skipped)" \
    eval 'test "$RUN_STATUS" -eq 0 && ! grep -q SKIPPED "$d/unit/stdout" && grep -Eq "PASSED  \] [1-9]" "$d/unit/stdout"'

  # xmplay through wave-out for five seconds: --seconds 5 where this
  # xmplay has it, otherwise q typed after five seconds.
  local play_input='keys:q' play_args=()
  run_windows "$d" /dev/null 30 "$XM_WIN_BUILD/bin/xmplay.exe" --help
  if grep -q -- '--seconds' "$d/stdout"; then
    play_input=/dev/null
    play_args=(--seconds 5)
  fi
  local modules=("$XM_WIN_BUILD/track.xm")
  if [ -d "$XM_MODULES" ]; then
    for name in ballz-finalman-quickie njam-dali vor-mph; do
      [ -f "$XM_MODULES/$name.xm" ] && modules+=("$XM_MODULES/$name.xm")
    done
  fi
  for module in "${modules[@]}"; do
    name=$(basename "$module" .xm)
    "$native" --force -o "$d/$name.render.raw" --frames $((10 * 44100)) "$module" >/dev/null
    start_recording "$d/$name.capture.raw"
    KEY_DELAY=5 PULSE_SERVER="unix:$PULSE_DIR/socket" run_windows "$d" "$play_input" 60 \
      "$XM_WIN_BUILD/bin/xmplay.exe" "${play_args[@]}" "$module"
    stop_recording
    check "xmplay.exe through wave-out: $name as rendered offline" \
      eval 'test "$RUN_STATUS" -eq 0 && python3 "$XM_ROOT/tests/windows/compare_capture.py" --allow-gaps 5 --min-seconds 4 "$d/$name.capture.raw" "$d/$name.render.raw"'
  done

  # The demo: logo and scroller on screen, the start of track.xm at the
  # sink, Esc ends it with 0.
  cp "$XM_WIN_BUILD/track.xm" "$d/demo/track.xm"
  start_recording "$d/demo.capture.raw"
  KEY_DELAY=4 PULSE_SERVER="unix:$PULSE_DIR/socket" run_windows "$d/demo" 'keys:\033' 60 "$XM_WIN_BUILD/bin/compo-filler.exe"
  stop_recording
  check "compo-filler.exe through wave-out: logo, scroller, the track as rendered, Esc ends it with 0" \
    eval 'test "$RUN_STATUS" -eq 0 && demo_output_ok "$d/demo" && python3 "$XM_ROOT/tests/windows/compare_capture.py" --allow-gaps 5 --min-seconds 2 "$d/demo.capture.raw" "$d/track.render.raw"'

  echo "wave-out checks: $CHECKS_PASSED passed, $CHECKS_FAILED failed"
  [ "$CHECKS_FAILED" -eq 0 ]
}

STAGES=(packages wine configure build unit renders programs waveout)

for stage in "${STAGES[@]}"; do
  xm_stage "windows: $stage"
  "stage_$stage"
done
echo
echo "All Windows stages passed: ${STAGES[*]}"
