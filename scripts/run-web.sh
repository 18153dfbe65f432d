#!/usr/bin/env bash
# run-web.sh — builds the web page (the player compiled to WebAssembly with
# Debian's Emscripten) into build-web/page/ and serves it on localhost.
# Installs the Debian packages it needs when they are missing (as root;
# otherwise it prints the install command and stops).
#
# Usage: bash scripts/run-web.sh [--build] [--port N]
#   --build    only build; open build-web/page/index.html from the folder
#              (file://) or serve that folder with any static server
#   --port N   serve on port N (default 8019), on 127.0.0.1 only
#   XM_WEB_BUILD_DIR  build folder (default build-web), XM_JOBS parallel jobs
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_only=0
port=8019
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build_only=1 ;;
    --port)
      [ $# -ge 2 ] || { echo "run-web.sh: --port needs a number" >&2; exit 2; }
      port="$2"
      shift ;;
    -h|--help)
      sed -n '2,11p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
      exit 0 ;;
    *) echo "run-web.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
  shift
done
case "$port" in
  ''|*[!0-9]*) echo "run-web.sh: --port needs a number, not '$port'" >&2; exit 2 ;;
esac

xm_require_packages "${XM_PACKAGES_WEB[@]}" python3
xm_build_web
echo "Web page: $XM_WEB_BUILD/page/index.html"
[ "$build_only" = 1 ] && exit 0
echo "Serving it on http://127.0.0.1:$port/ (Ctrl-C stops)"
exec python3 -m http.server --bind 127.0.0.1 --directory "$XM_WEB_BUILD/page" "$port"
