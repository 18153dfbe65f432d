# common.sh — shared by run-demo.sh and run-tests.sh (sourced, not run):
# the Debian packages each needs, installing what is missing, configuring
# and building with CMake.
#
# Environment:
#   XM_BUILD_DIR  build folder, relative to the repository (default: build)
#   XM_JOBS       parallel build and test jobs (default: nproc)

XM_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
XM_BUILD_DIR="${XM_BUILD_DIR:-build}"
case "$XM_BUILD_DIR" in
  /*) XM_BUILD="$XM_BUILD_DIR" ;;
  *) XM_BUILD="$XM_ROOT/$XM_BUILD_DIR" ;;
esac
XM_JOBS="${XM_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# What building the library, the demo and the tools takes (help2man writes
# xmplay's manual page from its --help; libsndfile is xmplay's FLAC, Ogg
# and AIFF export).
XM_PACKAGES_BUILD=(cmake make g++ pkg-config portaudio19-dev libasound2-dev help2man libsndfile1-dev)
# What the tests take on top: GoogleTest, Google Benchmark, Python for the
# pseudo-terminal runs of the demo, and the decoders and tag readers that
# check xmplay's exported files (flac, sndfile-programs, vorbis-tools,
# opus-tools).
XM_PACKAGES_TEST=(libgtest-dev libbenchmark-dev python3 flac sndfile-programs vorbis-tools opus-tools)
# What the fuzz stage takes: clang and its sanitizer and libFuzzer runtimes.
XM_PACKAGES_FUZZ=(clang libclang-rt-dev)
# What the format check takes: Debian's clang-format (its version defines
# the formatting, see scripts/format.sh).
XM_PACKAGES_FORMAT=(clang-format)
# What the benchmark beside the other players takes (bench/run-peers.sh):
# libxmp and libopenmpt to call as libraries, rafkill's music (song2.xm, 32
# channels), and xmp for the live-playback comparison.
XM_PACKAGES_BENCH=(libbenchmark-dev libxmp-dev libopenmpt-dev rafkill-data xmp)
# What the sound-server tests take: a PulseAudio daemon, its recorder, and
# ALSA's PulseAudio plugin (so PortAudio's default device reaches it).
XM_PACKAGES_SOUNDSERVER=(pulseaudio pulseaudio-utils libasound2-plugins)
# What the GStreamer plugin takes (tools/gstreamer/, tests/gstreamer/): the
# development files of GStreamer, its base and bad plugin libraries (the
# base class GstNonstreamAudioDecoder) and its check library; GStreamer's
# programs (gst-launch-1.0, gst-inspect-1.0; gst-discoverer-1.0), the base
# plugins (decodebin, playbin), the bad plugins (the other module decoders
# the rank is tested against) and pulsesink.
XM_PACKAGES_GSTREAMER=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-bad
  gstreamer1.0-pulseaudio)
# What the load stage takes on top: stress-ng keeps the cores busy (setpriv,
# which runs a case as nobody, is in util-linux, always installed).
XM_PACKAGES_LOAD=(stress-ng)
# What the coverage stage takes: gcovr (it runs gcc's own gcov).
XM_PACKAGES_COVERAGE=(gcovr)

xm_stage() { printf '\n==== %s ====\n' "$*"; }

# Prints each named Debian package that is not installed, one a line.
xm_missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

# Installs the named Debian packages that are not installed yet. As root:
# xm_apt_install (below). Otherwise: prints the exact command to run and
# stops the script.
xm_require_packages() {
  local missing=()
  mapfile -t missing < <(xm_missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    echo "then run this script again." >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  xm_apt_install "${missing[@]}"
}

# apt-get install of the named packages (as root), after an apt-get update
# that runs once per test run: run-tests.sh gives its stages and the
# scripts they start one folder, XM_RUN_TMP, where the first update leaves
# a mark (a script run alone updates once itself). Fails when either fails.
XM_APT_UPDATED=0
xm_apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  if [ "$XM_APT_UPDATED" = 0 ] && [ ! -e "${XM_RUN_TMP:-/nonexistent}/apt-updated" ]; then
    apt-get update -q || return 1
    if [ -n "${XM_RUN_TMP:-}" ]; then : >"$XM_RUN_TMP/apt-updated"; fi
  fi
  XM_APT_UPDATED=1
  apt-get install -y -q --no-install-recommends "$@"
}

# Configures $XM_BUILD with the given extra CMake options, as the build
# type XM_BUILD_TYPE (default RelWithDebInfo; the test command's stage
# configure makes it Release).
xm_configure() {
  cmake -S "$XM_ROOT" -B "$XM_BUILD" -DCMAKE_BUILD_TYPE="${XM_BUILD_TYPE:-RelWithDebInfo}" "$@"
}

# CI's configures: warnings are errors (XM_WERROR).
XM_CI_OPTIONS=(-DXM_WERROR=ON)

xm_build() {
  cmake --build "$XM_BUILD" -j "$XM_JOBS"
}

# What the web page takes (scripts/run-web.sh, scripts/web-tests.sh):
# Debian's Emscripten and the acorn parser its JavaScript optimiser loads.
XM_PACKAGES_WEB=(cmake make emscripten node-acorn)
# What the browser tests take on top: the system's Chromium (never a
# downloaded browser) and npm for puppeteer-core. npm only where the
# installed Node lacks it (a Node from elsewhere brings its own npm, and
# Debian's npm package conflicts with it).
xm_web_test_packages() {
  echo chromium
  command -v npm >/dev/null 2>&1 || echo npm
}

# The web build folder: XM_WEB_BUILD_DIR, default build-web.
XM_WEB_BUILD_DIR="${XM_WEB_BUILD_DIR:-build-web}"
case "$XM_WEB_BUILD_DIR" in
  /*) XM_WEB_BUILD="$XM_WEB_BUILD_DIR" ;;
  *) XM_WEB_BUILD="$XM_ROOT/$XM_WEB_BUILD_DIR" ;;
esac

# Configures and builds the WebAssembly player and the page into
# $XM_WEB_BUILD (the page lands in $XM_WEB_BUILD/page/). Debian's Emscripten
# finds node-acorn through NODE_PATH; the composer of track.xm runs under
# the plain node (the toolchain's default adds a flag newer Nodes refuse).
# Arguments: extra CMake options.
xm_build_web() {
  export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
  local node
  node="$(command -v node || command -v nodejs)"
  emcmake cmake -S "$XM_ROOT" -B "$XM_WEB_BUILD" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$node" "$@"
  cmake --build "$XM_WEB_BUILD" -j "$XM_JOBS"
}

# Whole-song reference renders, shared by the windows, cross and size
# stages: the native xmplay's raw render of a module is made once per test
# run and kept as its byte count and SHA-256 in XM_REFERENCE_SUMS
# (run-tests.sh points every stage at one folder of XM_RUN_TMP; a script
# run alone keeps its own), keyed by the SHA-256 of the xmplay program, of
# the module and of the options. Prints "BYTES SHA256"; fails, with
# xmplay's message, when the render fails or is empty.
xm_reference_sum() {  # xm_reference_sum XMPLAY MODULE [XMPLAY-OPTION...]
  local xmplay="$1" module="$2" key file tmp
  shift 2
  : "${XM_REFERENCE_SUMS:?XM_REFERENCE_SUMS names no folder}"
  mkdir -p "$XM_REFERENCE_SUMS"
  key=$({ sha256sum <"$xmplay"; sha256sum <"$module"; printf '%s\n' "$@"; } | sha256sum | cut -c1-64)
  file="$XM_REFERENCE_SUMS/$key"
  if [ ! -s "$file" ]; then
    tmp="$file.$$.$RANDOM"
    if ! "$xmplay" -q -o "$tmp.raw" "$@" "$module" >/dev/null 2>"$tmp.err" || [ ! -s "$tmp.raw" ]; then
      head -n 1 "$tmp.err" >&2
      rm -f "$tmp.raw" "$tmp.err"
      return 1
    fi
    xm_file_sum "$tmp.raw" >"$tmp"
    mv -f "$tmp" "$file"  # whole, for another process asking at the same time
    rm -f "$tmp.raw" "$tmp.err"
  fi
  cat "$file"
}

# "BYTES SHA256" of a file, as xm_reference_sum prints them.
xm_file_sum() {  # xm_file_sum FILE
  echo "$(stat -c %s "$1") $(sha256sum <"$1" | cut -c1-64)"
}
