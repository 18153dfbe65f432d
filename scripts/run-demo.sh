#!/usr/bin/env bash
# run-demo.sh — builds the compo filler and runs it from the build folder,
# where the build also composes its music, track.xm. Installs the Debian
# packages it needs when they are missing (as root; otherwise it prints the
# install command and stops). Esc or Enter ends the demo. An existing build
# folder keeps its configuration; without a sound device a hint follows.
#
# Usage: bash scripts/run-demo.sh        (XM_BUILD_DIR=... to build elsewhere)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

case "${1:-}" in
  -h|--help)
    sed -n '2,7p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 0 ;;
esac

xm_stage "packages"
xm_require_packages "${XM_PACKAGES_BUILD[@]}"

# An existing build folder is used as it is (its cache, its options): only
# the demo and its music are built there. A new one is configured first.
if [ -f "$XM_BUILD/CMakeCache.txt" ]; then
  xm_stage "build the demo in $XM_BUILD"
else
  xm_stage "configure ($XM_BUILD)"
  xm_configure -DXM_BUILD_TESTS=OFF -DXM_BUILD_BENCH=OFF
  xm_stage "build the demo"
fi
cmake --build "$XM_BUILD" -j "$XM_JOBS" --target compo-filler track_xm

# "track.xm" is opened relative to the working directory.
cd "$XM_BUILD"
[ -f track.xm ] || echo "note: no track.xm in $XM_BUILD, the demo runs without music"
status=0
./bin/compo-filler || status=$?
if [ "$status" -eq 1 ]; then
  # The demo's own output stays as it is (one line); the hint follows it.
  echo "run-demo.sh: no audio output device could be opened (no sound card, or no sound server answered)." >&2
  echo "To watch the demo on the silent virtual device: cd $XM_BUILD && XM_AUDIO_DRIVER=virtual ./bin/compo-filler" >&2
fi
exit "$status"
