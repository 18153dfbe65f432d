#!/usr/bin/env bash
# fuzz-campaign.sh — the long fuzz run, outside CI: every libFuzzer target at
# the same time (one process, so one core, each) for an hour by default,
# started from the writer's seeds, a shrunk copy of every real module and
# every kept regression input. Prints the progress once a minute and, at the
# end, each target's executions, coverage (libFuzzer's edges "cov" and
# features "ft", after the seeds and at the end), corpus growth and findings.
#
# Usage: bash scripts/fuzz-campaign.sh [--seconds N] [--work DIR] [--real DIR]
#   --seconds N  run time of every target (default 3600)
#   --work DIR   working folder: corpora, logs, findings (default
#                build-fuzz/campaign; its corpora are kept between runs)
#   --real DIR   the real modules (default ../shared/xm from the repository)
# XM_FUZZ_BUILD=DIR uses another build folder (default build-fuzz, configured
# and built here with clang and -DXM_FUZZ=ON when missing or out of date).
#
# A target that stops on a finding (crash, leak, timeout, out-of-memory) is
# started again on its corpus for the time left, so one finding does not end
# its hour. Findings stay in WORK/TARGET/findings/: reproduce one with
# fuzz_play_replay (or fuzz_loader_replay), minimise it with
# `TARGET -minimize_crash=1 -runs=10000 FILE`, fix it and keep it in
# tests/regressions/. Exits 1 when there was a finding, 0 otherwise.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds=3600
work=""
real="$XM_ROOT/../shared/xm"
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) sed -n '2,22p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --seconds) seconds="${2:?--seconds needs a number}"; shift 2 ;;
    --work) work="${2:?--work needs a folder}"; shift 2 ;;
    --real) real="${2:?--real needs a folder}"; shift 2 ;;
    *) echo "fuzz-campaign.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
case "$seconds" in
  ''|*[!0-9]*) echo "fuzz-campaign.sh: --seconds takes a whole number of seconds, not '$seconds'" >&2; exit 2 ;;
esac

targets=(fuzz_play fuzz_loader fuzz_loader_supplied)
build="${XM_FUZZ_BUILD:-$XM_ROOT/build-fuzz}"
work="${work:-$build/campaign}"

xm_require_packages "${XM_PACKAGES_FUZZ[@]}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$XM_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXM_FUZZ=ON \
    -DXM_BUILD_TESTS=OFF -DXM_BUILD_BENCH=OFF "${XM_CI_OPTIONS[@]}"
fi
cmake --build "$build" -j "$XM_JOBS" --target "${targets[@]}" make_fuzz_seeds

mkdir -p "$work"
rm -rf "$work/seeds" && mkdir -p "$work/seeds"
if [ -d "$real" ]; then
  "$build/bin/make_fuzz_seeds" "$work/seeds" --from "$real"
else
  echo "real modules not found in $real: seeding with the writer's modules only"
  "$build/bin/make_fuzz_seeds" "$work/seeds"
fi
echo "seeds: $(find "$work/seeds" -type f | wc -l) files; regressions: $(find "$XM_ROOT/tests/regressions" -type f -name '*.xm' | wc -l) files"

# One target for its whole time: libFuzzer again after each finding, on the
# grown corpus, until the time is used. Each run appends to the target's
# log.txt; runs.txt gets "executions new-units" of every run.
run_target() {
  local target="$1" dir="$work/$1" end left
  mkdir -p "$dir/corpus" "$dir/findings"
  : > "$dir/log.txt"
  : > "$dir/runs.txt"
  end=$(( $(date +%s) + seconds ))
  while left=$(( end - $(date +%s) )); [ "$left" -gt 5 ]; do
    (cd "$dir" && "$build/bin/$target" -max_total_time="$left" -max_len=16384 -timeout=10 \
        -rss_limit_mb=4096 -print_final_stats=1 -dict="$XM_ROOT/tests/fuzz/xm.dict" \
        -artifact_prefix=findings/ corpus "$work/seeds" "$XM_ROOT/tests/fuzz_corpus/seeds" \
        "$XM_ROOT/tests/regressions" > run.log 2>&1) || true
    cat "$dir/run.log" >> "$dir/log.txt"
    printf '%s %s\n' \
      "$(awk '/^stat::number_of_executed_units/ {print $2}' "$dir/run.log")" \
      "$(awk '/^stat::new_units_added/ {print $2}' "$dir/run.log")" >> "$dir/runs.txt"
  done
}

# The last "cov: N ft: M" of a log line matching $2.
figures() { grep -E "$2" "$1" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true; }

started=$(date +%s)
commit="$(git -C "$XM_ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
git -C "$XM_ROOT" diff --quiet HEAD 2>/dev/null || commit="$commit + changes"
pids=()
for t in "${targets[@]}"; do
  run_target "$t" &
  pids+=($!)
done
trap 'kill "${pids[@]}" 2>/dev/null || true' INT TERM

echo "fuzzing ${targets[*]} for ${seconds}s each, in parallel; work in $work"
waited=0
while :; do
  alive=0
  for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
  [ "$alive" -eq 1 ] || break
  sleep 5
  waited=$((waited + 5))
  [ $((waited % 60)) -eq 0 ] || continue
  line="$(( ($(date +%s) - started) / 60 )) min:"
  for t in "${targets[@]}"; do
    last="$(grep -E '^#[0-9]+' "$work/$t/run.log" 2>/dev/null | tail -n 1 |
            awk '{for (i = 1; i < NF; i++) if ($i == "cov:" || $i == "exec/s:") printf "%s %s ", $i, $(i + 1)}')"
    line="$line  $t: ${last:-starting}"
  done
  echo "$line"
done
wait || true

found=0
summary="$work/summary.txt"
{
  echo "fuzz campaign, $(date -u '+%Y-%m-%d %H:%M UTC'), ${seconds}s per target, tree $commit"
  printf '%-22s %14s %8s %16s %16s %8s %8s %9s\n' target executions exec/s "seeds cov/ft" "end cov/ft" corpus runs findings
  for t in "${targets[@]}"; do
    d="$work/$t"
    execs="$(awk '{s += $1} END {print s + 0}' "$d/runs.txt")"
    runs="$(wc -l < "$d/runs.txt")"
    inited="$(grep -E '^#[0-9]+[[:space:]]+INITED' "$d/log.txt" | head -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)"
    final="$(figures "$d/log.txt" '^#[0-9]+[[:space:]]+(DONE|NEW|REDUCE|pulse)')"
    nfind="$(find "$d/findings" -type f | wc -l)"
    [ "$nfind" -eq 0 ] || found=1
    printf '%-22s %14s %8s %16s %16s %8s %8s %9s\n' "$t" "$execs" "$(( execs / (seconds > 0 ? seconds : 1) ))" \
      "$(echo "${inited:-?}" | sed 's/cov: //; s/ ft: /\//')" "$(echo "${final:-?}" | sed 's/cov: //; s/ ft: /\//')" \
      "$(find "$d/corpus" -type f | wc -l)" "$runs" "$nfind"
  done
} | tee "$summary"
for t in "${targets[@]}"; do
  for f in "$work/$t"/findings/*; do
    [ -f "$f" ] || continue
    echo "finding of $t: $f ($(stat -c %s "$f") bytes)"
  done
done
exit "$found"
