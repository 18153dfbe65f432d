#!/usr/bin/env bash
# run-tests.sh — builds everything and runs every test. Installs the Debian
# packages it needs when they are missing (as root; otherwise it prints the
# install command and stops). Exits with the status of the first stage that
# fails.
#
# Usage: bash scripts/run-tests.sh       (XM_BUILD_DIR=... to build elsewhere,
#                                         XM_JOBS=N for the parallelism)
#
# The work is a list of stages, run in order; a new stage is a function
# stage_NAME plus its name appended to STAGES.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

case "${1:-}" in
  -h|--help)
    sed -n '2,11p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 0 ;;
esac

stage_packages() {
  xm_require_packages "${XM_PACKAGES_BUILD[@]}" "${XM_PACKAGES_TEST[@]}"
}

stage_configure() {
  xm_configure -DXM_BUILD_TESTS=ON -DXM_BUILD_BENCH=ON -DXM_SANITIZE=OFF -DXM_TSAN=OFF
}

stage_build() {
  xm_build
}

# Every GoogleTest case and script test of the build; CTest prints its
# summary ("100% tests passed, 0 tests failed out of N") at the end.
stage_tests() {
  (cd "$XM_BUILD" && ctest --output-on-failure -j "$XM_JOBS" --timeout 300)
}

# End to end through a private PulseAudio daemon (CTest label soundserver):
# xmplay and the demo play through the real output device into a null sink,
# whose recording must equal the offline render bit for bit. The daemon, its
# tools and ALSA's PulseAudio plugin are installed here.
stage_soundserver() {
  xm_require_packages pulseaudio pulseaudio-utils libasound2-plugins
  (cd "$XM_BUILD" && ctest -L soundserver --output-on-failure -j "$XM_JOBS" --timeout 120)
}

STAGES=(packages configure build soundserver tests)

for stage in "${STAGES[@]}"; do
  xm_stage "$stage"
  "stage_$stage"
done
echo
echo "All stages passed: ${STAGES[*]}"
