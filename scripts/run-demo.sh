#!/usr/bin/env bash
# run-demo.sh — builds the compo filler and runs it from the build folder,
# where the build also composes its music, track.xm. Installs the Debian
# packages it needs when they are missing (as root; otherwise it prints the
# install command and stops). Esc or Enter ends the demo.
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

xm_stage "configure ($XM_BUILD)"
xm_configure -DXM_BUILD_TESTS=OFF -DXM_BUILD_BENCH=OFF

xm_stage "build"
xm_build

# "track.xm" is opened relative to the working directory.
cd "$XM_BUILD"
[ -f track.xm ] || echo "note: no track.xm in $XM_BUILD, the demo runs without music"
exec ./bin/compo-filler
