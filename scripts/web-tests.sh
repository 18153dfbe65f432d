#!/usr/bin/env bash
# web-tests.sh — builds the web page (build-web/) and tests it in Debian's
# Chromium, headless, driven by puppeteer-core from npm (pointed at the
# system's Chromium; it never downloads a browser). What the page's
# AudioWorklet hands to the output must be the native render bit for bit:
# the first seconds of the demo track and of every module of ../shared/xm/
# (offline renders through the same worklet), a live play with a pause, a
# seek in time and to an order, channel mute (offline and by clicking) as
# the native library renders them; a malformed file must get a clear
# message; the WAV download must be xmplay's; the page must work from
# file://. Prints the render speed against the native xmplay (rafkill's
# song2, from Debian's rafkill-data, else the densest shared module), the
# time to first sound and the WebAssembly size; keeps screenshots of the
# tracker view in build-web/artifacts/ (web-page.png, web-page-muted.png).
#
# Usage: bash scripts/web-tests.sh
#   XM_WEB_BUILD_DIR   web build folder (default build-web)
#   XM_BUILD_DIR       native build with bin/xmplay and bin/web_reference
#                      (default build; built here when missing)
#   XM_WEB_REQUIRED=1  fail, instead of skipping, when Chromium or
#                      Emscripten cannot be installed
#   XM_WEB_SECONDS     seconds of each module compared (default 10)
#   XM_JOBS            parallel build jobs (default nproc)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

case "${1:-}" in
  -h|--help)
    sed -n '2,23p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 0 ;;
esac

# Installs what is missing, or says why the browser tests cannot run.
# rafkill-data only serves the speed figure; without it the densest shared
# module is measured.
packages() {
  local missing
  # shellcheck disable=SC2046
  missing=$(xm_missing_packages "${XM_PACKAGES_WEB[@]}" $(xm_web_test_packages) python3)
  if [ -n "$missing" ]; then
    # shellcheck disable=SC2086
    if [ "$(id -u)" -eq 0 ] && xm_apt_install $missing; then
      :
    elif [ "${XM_WEB_REQUIRED:-0}" = 1 ]; then
      echo "Cannot install: $missing" >&2
      exit 1
    else
      echo "Browser tests skipped: cannot install $missing"
      exit 0
    fi
  fi
  if [ -n "$(xm_missing_packages rafkill-data)" ] && [ "$(id -u)" -eq 0 ]; then
    xm_apt_install rafkill-data ||
      echo "rafkill-data not installed: the speed is measured on a shared module"
  fi
}

xm_stage "web: packages"
packages
CHROMIUM="$(command -v chromium || true)"
[ -n "$CHROMIUM" ] || { echo "chromium is installed but not on PATH" >&2; exit 1; }

xm_stage "web: build ($XM_WEB_BUILD)"
xm_build_web "${XM_CI_OPTIONS[@]}"
PAGE="$XM_WEB_BUILD/page"
WASM_BYTES=$(stat -c %s "$PAGE/xm_web.wasm")
echo "xm_web.wasm: $WASM_BYTES bytes; assets.js (page, module, track, worklet): $(stat -c %s "$PAGE/assets.js") bytes"

# The native side: xmplay's renders and the reference renderer's (mutes,
# seeks), from the main build (built here when the test command's build
# stage has not made them).
if [ ! -x "$XM_BUILD/bin/xmplay" ] || [ ! -x "$XM_BUILD/bin/web_reference" ]; then
  xm_stage "web: native xmplay and reference renderer ($XM_BUILD)"
  xm_require_packages "${XM_PACKAGES_BUILD[@]}" "${XM_PACKAGES_TEST[@]}"
  [ -f "$XM_BUILD/CMakeCache.txt" ] || xm_configure "${XM_CI_OPTIONS[@]}"
  cmake --build "$XM_BUILD" -j "$XM_JOBS" --target xmplay web_reference
fi

xm_stage "web: puppeteer-core (npm)"
NPM_DIR="$XM_WEB_BUILD/npm"
mkdir -p "$NPM_DIR"
cp "$XM_ROOT/tests/web/package.json" "$XM_ROOT/tests/web/package-lock.json" "$NPM_DIR/"
# The browser comes from Debian: no download of one, whatever the package's
# scripts would do.
(cd "$NPM_DIR" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts)

xm_stage "web: Chromium"
DENSE=/usr/share/games/rafkill/music/song2.xm
[ -f "$DENSE" ] || DENSE=""
node "$XM_ROOT/tests/web/web_test.mjs" --page "$PAGE" --xmplay "$XM_BUILD/bin/xmplay" --npm "$NPM_DIR" \
  --reference "$XM_BUILD/bin/web_reference" --artifacts "$XM_WEB_BUILD/artifacts" --modules "$XM_ROOT/../shared/xm" --chromium "$CHROMIUM" \
  --seconds "${XM_WEB_SECONDS:-10}" ${DENSE:+--dense "$DENSE"}
