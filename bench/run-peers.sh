#!/usr/bin/env bash
# run-peers.sh — the benchmark beside libxmp and libopenmpt, in one run:
# installs what it needs (build packages, libxmp-dev, libopenmpt-dev,
# rafkill-data; as root, otherwise it prints the install command), builds
# bench_peers and bench_mix, then prints
#   1. every module of the set rendered whole by ours, libxmp and libopenmpt
#      (alternated, median of XM_BENCH_ROUNDS rounds, default 3), with our
#      CPU over each peer's; then each interpolation (nearest, linear,
#      cubic, sinc) on every frame-loop set the CPU has, in CPU ms per
#      second of audio over the whole set, beside libopenmpt's 2-, 4- and
#      8-tap filters (openmpt123 --filter 2|4|8) and libxmp's linear and
#      spline, with the ratios ours / peer (sinc / 8 taps and cubic /
#      spline, targets <= 0.5); xm_play's time to first sound and the
#      streaming thread's CPU while the first module plays in real time;
#   2. mix_block in ns per voice-frame for 1, 8, 32 and 64 voices, with and
#      without ramps, on every frame-loop set the CPU has;
#   3. the whole xmplay process's CPU beside xmp's while both play the
#      leading module through a private PulseAudio daemon's null sink
#      (bench/live_cpu.py; XM_BENCH_LIVE_SECONDS per run, default 10).
# The set: rafkill's song2.xm (Debian package rafkill-data) first, then every
# module of ../shared/xm/. Without rafkill-data the densest module of
# ../shared/xm/ (most channels) leads instead, with a message.
#
# Usage: bash bench/run-peers.sh [FILE_OR_DIR...]   (replaces the set)
# Environment: XM_BUILD_DIR (default build), XM_BENCH_CPU (core to pin to,
# default 0), XM_BENCH_ROUNDS (default 5), XM_BENCH_PLAY_SECONDS (default 10),
# XM_BENCH_LIVE_SECONDS (default 10; 0 skips step 3),
# XM_BENCH_INTERPOLATION_SECONDS (default 0: whole songs in the
# interpolation table; N: the first N s of each).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

case "${1:-}" in
  -h|--help)
    sed -n '2,29p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 0 ;;
esac

xm_require_packages "${XM_PACKAGES_BUILD[@]}" "${XM_PACKAGES_BENCH[@]}" "${XM_PACKAGES_SOUNDSERVER[@]}"
xm_configure -DXM_BUILD_BENCH=ON > /dev/null
cmake --build "$XM_BUILD" -j "$XM_JOBS" --target bench_peers bench_mix xmplay > /dev/null

cpu="${XM_BENCH_CPU:-0}"
rounds="${XM_BENCH_ROUNDS:-5}"
play="${XM_BENCH_PLAY_SECONDS:-10}"
interpolation_seconds="${XM_BENCH_INTERPOLATION_SECONDS:-0}"
shared="$XM_ROOT/../shared/xm"

set_files=("$@")
if [ ${#set_files[@]} -eq 0 ]; then
  rafkill=/usr/share/games/rafkill/music/song2.xm
  if [ -f "$rafkill" ]; then
    set_files+=("$rafkill")
  elif [ -d "$shared" ]; then
    # The densest module: most channels (byte 68 of the header), then size.
    densest="$(for f in "$shared"/*.xm; do
                 printf '%d %d %s\n' "$(od -An -tu1 -j68 -N1 "$f")" "$(stat -c %s "$f")" "$f"
               done | sort -k1,1nr -k2,2nr | head -n 1 | cut -d' ' -f3-)"
    echo "rafkill-data's song2.xm is not installed: leading with the densest module, $(basename "$densest")"
    set_files+=("$densest")
  fi
  if [ -d "$shared" ]; then
    set_files+=("$shared")
  else
    echo "real modules not found in $shared: only the leading module is measured"
  fi
fi
if [ ${#set_files[@]} -eq 0 ]; then
  echo "no modules to measure: install rafkill-data or provide ../shared/xm/" >&2
  exit 1
fi

echo "== offline render beside libxmp and libopenmpt (core $cpu)"
XM_AUDIO_DRIVER=virtual taskset -c "$cpu" "$XM_BUILD/bin/bench_peers" --rounds "$rounds" --play-seconds "$play" \
  --interpolation-seconds "$interpolation_seconds" "${set_files[@]}"

echo
echo "== mix_block, ns per voice-frame (core $cpu)"
echo "| loops | voices | ramps | ns per voice-frame |"
echo "|---|---|---|---|"
taskset -c "$cpu" "$XM_BUILD/bin/bench_mix" --benchmark_filter='BM_MixBlock' --benchmark_format=csv 2>/dev/null |
  awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); if (h == "ns_per_voice_frame") col = i }; next }
           { split($1, p, "/"); gsub(/"/, "", p[2]); sub(/voices:/, "", p[3]); sub(/ramps:/, "", p[4]);
             sub(/"/, "", p[4]);
             if ($col != "") printf "| %s | %s | %s | %.2f |\n", p[2], p[3], (p[4] + 0 == 1) ? "yes" : "no", $col }'

live="${XM_BENCH_LIVE_SECONDS:-10}"
leading="${set_files[0]}"
if [ "$live" != "0" ] && [ -f "$leading" ]; then
  echo
  echo "== live playback through a private PulseAudio null sink, whole process"
  python3 "$XM_ROOT/bench/live_cpu.py" --xmplay "$XM_BUILD/bin/xmplay" --seconds "$live" --rounds 3 "$leading"
fi
